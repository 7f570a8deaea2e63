#include "value_json.h"

#include <stdexcept>

double json_real(const nlohmann::json& j)
{
	if (j.is_boolean())
		throw nlohmann::json::type_error::create(302, "type must be number, but is boolean", &j);
	return j.get<double>();
}

void check_one_member(const nlohmann::json& in)
{
	if (!in.is_object() || in.size() != 1)
		throw std::runtime_error("invalid js: " +
					 in.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

const nlohmann::json* member_to_read(const nlohmann::json& in, const std::string& name, size_t count)
{
	check_one_member(in);
	auto member = in.find(name);
	if (member == in.end() || member->size() != count || count == 0)
		return nullptr;
	return &*member;
}

void append_member(nlohmann::json& out, const std::string& name, nlohmann::json value)
{
	nlohmann::json member = nlohmann::json::object();
	member[name] = std::move(value);
	out.push_back(std::move(member));
}
