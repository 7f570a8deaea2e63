/*
 * Builds the parameters of one model type from its XML elements, copies the whole set, and moves
 * it to and from HALCON dictionaries and JSON model documents. The constructors fill the bank
 * first and call allocate_block after that, because the block is sized from the impact that adding
 * the parameters has built up. Both readers compare the type name before they touch a parameter.
 * They differ on the number: from_dict demands the one already held, while from_json takes over a
 * new one.
 */
#include "model_parameter_type.h"

#include <cstring>
#include <ostream>
#include <stdexcept>

#include "bad_json.h"
#include "host_parameter.h"
#include "integer_conversion.h"
#include "json_numbers.h"
#include "model_parameter.h"
#include "roi.h"

namespace {

std::shared_ptr<Parametric> empty_roi(const char* name)
{
	return std::make_shared<HostParameter<ROI>>(name, ROI());
}

// Whether the document's "model_params" carry a member of that name.
bool carries(const nlohmann::json& params, const char* key)
{
	for (const auto& element : params)
		if (element.is_object() && element.contains(key))
			return true;
	return false;
}

void check_presence(PresenceRequirement presence, bool present, const std::string& key)
{
	if (present && presence == PresenceRequirement::prohibited)
		throw BadJSON("JSON contained '" + key + "' but this is prohibited!");
	if (!present && presence == PresenceRequirement::required)
		throw BadJSON("JSON did not contain '" + key + "' but this is required!");
}

} // namespace

int model_number(const nlohmann::json& value)
{
	if (!json_integer_fits<int32_t>(value))
		throw BadJSON("model parameter JSON key \"model_number\" does not fit an int: " + value.dump());
	return json_integer<int>(value);
}

std::shared_ptr<Parametric> model_parameter_description(const pugi::xml_node& node,
							 Calculator& calculator)
{
	const std::string name = node.attribute("Name").as_string();
	const std::string type = node.attribute("Type").as_string();
	// A missing MinCount or MaxCount counts as 1. Only MaxCount goes through the calculator, so
	// only it may be an expression.
	const unsigned min_count = unsigned(node.attribute("MinCount").as_int(1));
	const unsigned max_count = unsigned(calculator.calculate(node.attribute("MaxCount").as_string("1")));
	if (type == "double")
		return std::make_shared<ModelParameter<double>>(name, min_count, max_count);
	if (type == "integer")
		return std::make_shared<ModelParameter<camera_long>>(name, min_count, max_count);
	if (type == "string")
		return std::make_shared<ModelParameter<HalconCpp::HString>>(name, min_count, max_count);
	throw std::runtime_error("Unexpected type '" + type + "' of ModelParameter " + name + "!");
}

ModelParameterType::ModelParameterType(const std::string& type,
				       const std::vector<pugi::xml_node>& parameters,
				       Calculator& calculator, PresenceRequirement roi,
				       PresenceRequirement marker)
	: ParameterBank("model params for " + type),
	  roi_presence_(roi),
	  marker_presence_(marker),
	  type_(type)
{
	for (const pugi::xml_node& node : parameters)
		add_parameter(model_parameter_description(node, calculator), true);
	// Optional and required types both get the parameter; they differ only in the checks of
	// from_json. The presence setters change those checks later but add or remove no parameter.
	if (roi_presence_ != PresenceRequirement::prohibited)
		add_parameter(empty_roi("ModelRoi"), true);
	if (marker_presence_ != PresenceRequirement::prohibited)
		add_parameter(empty_roi("Marker"), true);
	allocate_block();
}

ModelParameterType::ModelParameterType(const ModelParameterType& other)
	: ParameterBank(other),
	  roi_presence_(other.roi_presence_),
	  marker_presence_(other.marker_presence_),
	  type_(other.type_),
	  number_(other.number_)
{
	// The base class has copied only shared pointers, so up to here both objects hold the same
	// parameters. The clones must be in place before allocate_block, which would otherwise attach
	// the other type's parameters to this block.
	for (auto& p : params_)
		p.reset(p->clone());
	allocate_block();
	std::memcpy(block_.get(), other.block_.get(), impact_.end());
}

ModelParameterType::~ModelParameterType()
{
	// block_ is a member of this class and is freed before the base class drops its parameters, so
	// those lying in the block must leave it first. The size is the one allocate_block used.
	leave_block(block_.get(), impact_.end() + 1);
}

void ModelParameterType::allocate_block()
{
	// The extra byte gives the parameters a real address to attach to even when the impact is 0.
	block_.reset(new char[impact_.end() + 1]());
	ParameterBank::attach(block_.get());
}

HalconCpp::HDict ModelParameterType::to_dict()
{
	HalconCpp::HDict dict;
	for (auto& p : params_)
		p->to_dict(dict);
	// Written after the parameters, so these two entries win over a parameter of the same name.
	dict.SetDictTuple("Number", HalconCpp::HTuple(HalconCpp::Hlong(number_)));
	dict.SetDictTuple("Type", HalconCpp::HTuple(HalconCpp::HString(type_.c_str())));
	return dict;
}

bool ModelParameterType::from_dict(const HalconCpp::HDict& dict)
{
	HalconCpp::HTuple wanted;
	wanted.Append(HalconCpp::HTuple("Number"));
	wanted.Append(HalconCpp::HTuple("Type"));
	// The answer holds one flag per wanted key in the same order: exists[0] is for "Number",
	// exists[1] for "Type".
	const HalconCpp::HTuple exists = dict.GetDictParam("key_exists", wanted);
	if (exists[0].L() == 0 || exists[1].L() == 0)
		throw std::runtime_error(
			"while trying to set ModelParameterType from dict, 'Number' or 'Type' not present!");
	// The typed bank picks the template by the dictionary's type and sets
	// the number first; a dictionary of another model is refused.
	const std::string type = dict.GetDictTuple("Type")[0].S().TextA();
	const int number = narrow_int32(dict.GetDictTuple("Number")[0].L());
	if (type != type_ || number != number_)
		throw std::runtime_error("while trying to set ModelParameterType \"" + type_ + "\" number " +
					 std::to_string(number_) + " from dict of \"" + type + "\" number " +
					 std::to_string(number));
	// The loop follows the dictionary's keys, not the bank's list, so a parameter the dictionary
	// lacks keeps its value.
	const HalconCpp::HTuple keys = dict.GetDictParam("keys", HalconCpp::HTuple());
	for (HalconCpp::Hlong i = 0; i < keys.Length(); ++i) {
		const std::string key = keys[i].S().TextA();
		if (key != "Type" && key != "Number")
			lookup(key)->from_dict(dict);
	}
	return false;
}

ParameterBank& ModelParameterType::set_param(HDevEngineCpp::HDevProcedureCall&)
{
	return *this;
}

bool ModelParameterType::get_param(HDevEngineCpp::HDevProcedureCall&)
{
	return false;
}

std::ostream& ModelParameterType::print(std::ostream& os) const
{
	os << "typed \"" << type_ << "\", numbered " << number_ << " ";
	return ParameterBank::print(os);
}

nlohmann::json ModelParameterType::to_json() const
{
	nlohmann::json document = {
		{"model_type", type_}, {"model_number", number_}, {"model_params", nlohmann::json::array()}};
	// The pointer stays good because no key is added to the document after this. Unlike the base
	// class, the loop skips no handle lists and does not ask who manages a parameter.
	nlohmann::json* params = &document["model_params"];
	for (const auto& p : params_)
		p->apply_to_json(params);
	return document;
}

unsigned ModelParameterType::from_json(const nlohmann::json& document)
{
	if (!document.is_object())
		throw BadJSON("model parameter JSON is not an object.");
	if (!document.contains("model_type"))
		throw BadJSON("model parameter JSON doesn't have \"model_type\" key!");
	if (!document.at("model_type").is_string())
		throw BadJSON("model parameter JSON key \"model_type\" is not a string!");
	if (!document.contains("model_number"))
		throw BadJSON("model parameter JSON doesn't have \"model_number\" key!");
	if (!document.at("model_number").is_number())
		throw BadJSON("model parameter JSON key \"model_number\" is not a number!");
	if (!document.contains("model_params"))
		throw BadJSON("model parameter JSON doesn't have \"model_params\" key!");
	const nlohmann::json& params = document.at("model_params");
	if (!params.is_array())
		throw BadJSON("model parameter JSON key \"model_params\" is not an array!");

	const int number = model_number(document.at("model_number"));
	const std::string type = document.at("model_type").get<std::string>();
	if (type != type_)
		throw BadJSON("JSON \"model_type\", " + type + " != expected type \"" + type_ + "\"");
	// Without this check a prohibited "ModelRoi" would pass unnoticed: the bank has no such
	// parameter and skips unknown names.
	check_presence(roi_presence_, carries(params, "ModelRoi"), "ModelRoi");
	check_presence(marker_presence_, carries(params, "Marker"), "Marker");

	const unsigned count = ParameterBank::from_json(params);
	// The number is stored last, so an exception from the bank leaves it alone. The bank compares
	// its documents before this point and cannot see a new number, hence the separate mark.
	if (number != number_) {
		number_ = number;
		changed_ = true;
	}
	return count;
}
