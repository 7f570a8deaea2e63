/*
 * Converts single elements between C++ types and JSON by handing each HALCON type to its own
 * converter, and handles the one-member objects that wrap parameters. member_to_read validates
 * that shape through check_one_member before it looks a name up, and append_member builds the same
 * shape for writing. Types that have no JSON input form are reset to empty rather than left as
 * they were.
 */
#include "value_json.h"

#include <stdexcept>

#include "halcon_json.h"
#include "halcon_value_json.h"

using namespace HalconCpp;

double json_real(const nlohmann::json& j)
{
	// Error 302 is the library's own type error, so a boolean fails here in the same way as a
	// string fails in get() below.
	if (j.is_boolean())
		throw nlohmann::json::type_error::create(302, "type must be number, but is boolean", &j);
	return j.get<double>();
}

void check_one_member(const nlohmann::json& in)
{
	// The replace handler substitutes invalid UTF-8, so dump() cannot throw an encoding error in
	// place of this message.
	if (!in.is_object() || in.size() != 1)
		throw std::runtime_error("invalid js: " +
					 in.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

const nlohmann::json* member_to_read(const nlohmann::json& in, const std::string& name, size_t count)
{
	check_one_member(in);
	auto member = in.find(name);
	// [1,2,3] passes for count 3 and a bare 7 for count 1; without the last test, null or [] would
	// match a count of 0.
	if (member == in.end() || member->size() != count || count == 0)
		return nullptr;
	// The pointer refers into in, so it must not outlive that document.
	return &*member;
}

void append_member(nlohmann::json& out, const std::string& name, nlohmann::json value)
{
	nlohmann::json member = nlohmann::json::object();
	member[name] = std::move(value);
	out.push_back(std::move(member));
}

nlohmann::json element_json(const HString& v)
{
	nlohmann::json j;
	hstring_to_json(j, v);
	return j;
}

nlohmann::json element_json(const HTuple& v)
{
	nlohmann::json j;
	tuple2json(j, v);
	return j;
}

nlohmann::json element_json(const HDict& v)
{
	nlohmann::json j;
	dict2json(j, v);
	return j;
}

nlohmann::json element_json(const HImage&)
{
	nlohmann::json j;
	himage_to_json(j);
	return j;
}

nlohmann::json element_json(const ROI& v)
{
	nlohmann::json j;
	roi2json(j, v);
	return j;
}

nlohmann::json element_json(const VFModels&)
{
	return nullptr;
}

void element_from_json(const nlohmann::json& j, HString& v)
{
	json2hstring(j, v);
}

void element_from_json(const nlohmann::json& j, HTuple& v)
{
	// Converting into a local first keeps the old v if json2tuple throws.
	HTuple t;
	json2tuple(j, t);
	v = t;
}

void element_from_json(const nlohmann::json&, HDict& v)
{
	v = HDict();
}

void element_from_json(const nlohmann::json&, HImage& v)
{
	v = HImage();
}

void element_from_json(const nlohmann::json& j, ROI& v)
{
	ROI roi;
	iconic_from_json(j, roi);
	v = roi;
}

void element_from_json(const nlohmann::json&, VFModels& v)
{
	v = VFModels();
}
