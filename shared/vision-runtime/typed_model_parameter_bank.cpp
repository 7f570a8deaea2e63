/*
 * Builds templates for the model types from XML and makes numbered instances by copying them.
 * get_param and from_json both discard the earlier instances, then fill copies from HALCON
 * dictionaries or from one JSON document; set_param sends the instances whose number equals
 * chosen. A number must be chosen before each set_param, since a successful call clears it.
 * Relaxing presences changes the templates, so it has to happen before the instances it is meant
 * for are created.
 */
#include "typed_model_parameter_bank.h"

#include <ostream>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "bad_json.h"
#include "integer_conversion.h"
#include "json_numbers.h"

namespace {

PresenceRequirement presence_of(const pugi::xml_node& type, const char* attribute)
{
	// A missing attribute counts as prohibited; at() throws for a text the table does not hold.
	return presence_map().at(type.attribute(attribute).as_string("prohibited"));
}

// The ModelParameter element a reference names: exactly one must exist.
// The name goes in as an XPath variable, never as part of the query.
pugi::xml_node referenced_parameter(const pugi::xml_node& model_parameters, const std::string& name)
{
	pugi::xpath_variable_set variables;
	variables.set("param_name", name.c_str());
	const pugi::xpath_node_set found =
		model_parameters.select_nodes("ModelParameter[@Name=$param_name]", &variables);
	if (found.size() != 1)
		throw std::runtime_error("We expected 1 <ModelParameter> with @Name=" + name + " but got " +
					 std::to_string(found.size()));
	return found.first().node();
}

void relax(PresenceRequirement& presence)
{
	// Optional and prohibited pass unchanged, so relaxing twice gives the same result as once.
	if (presence == PresenceRequirement::required)
		presence = PresenceRequirement::optional;
}

} // namespace

TypedModelParameterBank::TypedModelParameterBank(const pugi::xpath_node_set& model_parameters,
						 Calculator& calculator,
						 const std::string& type_query,
						 const std::string& param_name)
	: ParameterBank("meta model params"), param_name_(param_name)
{
	// The bank is still usable without templates, but get_param and from_json then refuse whatever
	// type they meet.
	if (model_parameters.empty())
		return;
	const pugi::xml_node mp = model_parameters.first().node();
	for (const pugi::xpath_node& t : mp.select_nodes(type_query.c_str())) {
		const pugi::xml_node type = t.node();
		const std::string name = type.attribute("Name").as_string("");
		const PresenceRequirement roi = presence_of(type, "ModelRoi");
		const PresenceRequirement marker = presence_of(type, "Marker");
		std::vector<pugi::xml_node> parameters;
		// The query selects attributes, not elements, hence ref.attribute(). A name that does not
		// match exactly one ModelParameter child of mp ends the construction.
		for (const pugi::xpath_node& ref : type.select_nodes("ModelParameterReference/@Name"))
			parameters.push_back(referenced_parameter(mp, ref.attribute().value()));
		// The two argument tuples let the map construct name and template in place, with no
		// temporary template to copy.
		if (!templates_.count(name))
			templates_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
					   std::forward_as_tuple(name, parameters, calculator, roi, marker));
		// Kept apart from the template because relax_presences overwrites the template's own
		// values, and restore_presences needs the originals.
		roi_presences_[name] = roi;
		marker_presences_[name] = marker;
	}
}

std::shared_ptr<Parametric>& TypedModelParameterBank::lookup(const std::string& name)
{
	throw std::runtime_error("accessing TypedModelParameterBank[" + name + "]");
}

ParameterBank& TypedModelParameterBank::set_param(HDevEngineCpp::HDevProcedureCall& call)
{
	if (chosen < 0)
		throw std::runtime_error("no model number chosen for typed model parameter bank " + param_name_);
	HalconCpp::HTuple dictionaries;
	// Several instances may share a number: with chosen 3 and instances numbered 1, 3, 3, two
	// dictionaries are passed.
	for (ModelParameterType& instance : instances_)
		if (instance.number() == chosen)
			dictionaries.Append(HalconCpp::HTuple(instance.to_dict()));
	if (dictionaries.Length() == 0)
		throw std::runtime_error("chosen model number " + std::to_string(chosen) +
					 " not in typed model parameter bank");
	call.SetInputCtrlParamTuple(param_name_.c_str(), dictionaries);
	// Reached only after the call took the tuple; when something above throws, the number stays
	// chosen.
	chosen = -1;
	return *this;
}

bool TypedModelParameterBank::get_param(HDevEngineCpp::HDevProcedureCall& call)
{
	// Instances from an earlier call or document go first, so an empty output leaves none and the
	// result is false.
	instances_.clear();
	const HalconCpp::HTuple received = call.GetOutputCtrlParamTuple((param_name_ + "Out").c_str());
	for (HalconCpp::Hlong i = 0; i < received.Length(); ++i) {
		const HalconCpp::HDict dict(received[i].H());
		const std::string type = dict.GetDictTuple("Type")[0].S().TextA();
		const int number = narrow_int32(dict.GetDictTuple("Number")[0].L());
		auto it = templates_.find(type);
		if (it == templates_.end())
			throw std::runtime_error("received unknown model parameter type " + type + " from HALCON");
		// Filled as a local copy and stored only after from_dict returns, so a dictionary that
		// throws leaves no half-read instance in the list.
		ModelParameterType instance(it->second);
		instance.set_number(number);
		instance.from_dict(dict);
		instances_.push_back(instance);
	}
	return received.Length() > 0;
}

void TypedModelParameterBank::attach(char*) {}

std::ostream& TypedModelParameterBank::print(std::ostream& os) const
{
	os << "TypedModelParamaterBank containing " << templates_.size() << " templates and "
	   << instances_.size() << " instances." << std::endl;
	os << " templates: " << std::endl;
	for (const auto& t : templates_)
		t.second.print(os);
	os << " instances: " << std::endl;
	for (const ModelParameterType& instance : instances_)
		instance.print(os);
	os << std::endl;
	return os;
}

nlohmann::json TypedModelParameterBank::to_json() const
{
	// The result is an array even for one instance, whereas from_json accepts a single object.
	nlohmann::json document = nlohmann::json::array();
	for (const ModelParameterType& instance : instances_)
		document.push_back(instance.to_json());
	return document;
}

unsigned TypedModelParameterBank::from_json(const nlohmann::json& document)
{
	// Cleared before the checks, so a refused document does not leave the previous models in
	// place.
	instances_.clear();
	if (!document.is_object())
		throw BadJSON("model parameters need to be passed as an object!");
	if (!document.contains("model_number"))
		throw BadJSON("model parameter object lacking 'model_number' key!");
	const int number = model_number(document.at("model_number"));
	if (!document.contains("model_type"))
		throw BadJSON("model parameter object lacking 'model_type' key!");
	const std::string type = document.at("model_type").get<std::string>();
	auto it = templates_.find(type);
	if (it == templates_.end())
		throw BadJSON("model_type '" + type + "' is unknown!");
	ModelParameterType instance(it->second);
	instance.set_number(number);
	// An exception here skips push_back, and the bank stays empty. The count comes from the
	// instance and is handed on as it is.
	const unsigned count = instance.from_json(document);
	instances_.push_back(instance);
	return count;
}

void TypedModelParameterBank::relax_presences(bool relaxed)
{
	if (!relaxed) {
		restore_presences();
		return;
	}
	// Only templates are touched; instances already made keep the presences they were copied with.
	for (auto& t : templates_) {
		PresenceRequirement roi = t.second.roi_presence();
		PresenceRequirement marker = t.second.marker_presence();
		relax(roi);
		relax(marker);
		t.second.set_roi_presence(roi);
		t.second.set_marker_presence(marker);
	}
}

void TypedModelParameterBank::restore_presences()
{
	for (auto& t : templates_) {
		// at() finds an entry for each template, because the constructor records both presences in
		// the same pass that adds it.
		t.second.set_roi_presence(roi_presences_.at(t.first));
		t.second.set_marker_presence(marker_presences_.at(t.first));
	}
}
