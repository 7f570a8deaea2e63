// TypedModelParameterBank: the model parameters of a vision function for
// all its models at once. From the function's ModelParameters element it
// builds one template (a ModelParameterType) per type element ("ModelType"
// or "SettingsType"); the models are numbered instances, copies of a
// template with their own values. The instances of the chosen model number
// go to a procedure as a tuple of dictionaries (procedure parameter
// param_name) and come back through param_name + "Out".
//
// A vision function owns two: over "ModelType" with "ModelParams" and over
// "SettingsType" with "ListParams". The teaching commands choose the model
// number and relax the presence requirements while they apply a model
// document.
#ifndef VISION_TYPED_MODEL_PARAMETER_BANK_H
#define VISION_TYPED_MODEL_PARAMETER_BANK_H

#include <map>
#include <string>
#include <vector>

#include "calculator.h"
#include "model_parameter_type.h"
#include "parameter_bank.h"

class TypedModelParameterBank : public ParameterBank {
public:
	// model_parameters: the ModelParameters element (an empty set: no
	// templates); type_query: "ModelType" or "SettingsType". A reference
	// that names no ModelParameter or several, a presence text outside the
	// table and the calculator's errors leave no bank.
	TypedModelParameterBank(const pugi::xpath_node_set& model_parameters, Calculator& calculator,
				const std::string& type_query, const std::string& param_name);
	TypedModelParameterBank(const TypedModelParameterBank&) = delete;

	// Always fails: "accessing TypedModelParameterBank[name]".
	std::shared_ptr<Parametric>& lookup(const std::string& name) override;
	// The dictionaries of the instances numbered chosen, in instance order;
	// then chosen is -1. No number chosen, or no instance of it: std::
	// runtime_error, nothing passed.
	ParameterBank& set_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// The instances become the dictionaries of param_name + "Out"; true
	// when there was one. A type without template: std::runtime_error, the
	// instances read before it kept.
	bool get_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// The bank has no block.
	void attach(char* base) override;
	std::ostream& print(std::ostream& os) const override;
	// The model documents of the instances, in order.
	nlohmann::json to_json() const override;
	// One model document replaces all instances (none are left when it is
	// refused, BadJSON).
	unsigned from_json(const nlohmann::json& document) override;

	// relax: required presences of the templates become optional; else
	// restore_presences.
	void relax_presences(bool relax);
	// The templates' presences as the description gave them.
	void restore_presences();

	const std::map<std::string, ModelParameterType>& templates() const { return templates_; }
	const std::vector<ModelParameterType>& instances() const { return instances_; }
	const std::string& param_name() const { return param_name_; }

	// The model number set_param passes next; -1: none chosen.
	int chosen = -1;

private:
	std::map<std::string, ModelParameterType> templates_;
	std::map<std::string, PresenceRequirement> roi_presences_;
	std::map<std::string, PresenceRequirement> marker_presences_;
	std::vector<ModelParameterType> instances_;
	std::string param_name_;
};

#endif
