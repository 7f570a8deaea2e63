// ModelParameterType: the parameters of one model type of a vision
// function (its ModelType or SettingsType element): one model parameter per
// ModelParameterReference, then the region of interest "ModelRoi" and the
// marker "Marker" when the type allows them. The typed model bank keeps one
// type as a template (number 0) and copies it into numbered instances, one
// per model; instances go to procedures as dictionaries, never through
// set_param.
//
// ModelParameters element of template-config.xml:
//   <ModelParameter Name="..." Type="double|integer|string" MinCount="1"
//                   MaxCount="size expression, 1"/>
//   <ModelType Name="..." ModelRoi="prohibited|optional|required"
//              Marker="...">
//     <ModelParameterReference Name="..."/>
//   </ModelType>
#ifndef VISION_MODEL_PARAMETER_TYPE_H
#define VISION_MODEL_PARAMETER_TYPE_H

#include <memory>
#include <string>
#include <vector>

#include "calculator.h"
#include "parameter_bank.h"

// The model parameter one ModelParameter element describes: double,
// integer (camera long) or string values, between MinCount (1) and the
// evaluated MaxCount ("1") of them. Another Type is refused
// (std::runtime_error naming the type and the parameter); the calculator's
// errors pass through.
std::shared_ptr<Parametric> model_parameter_description(const pugi::xml_node& node,
							 Calculator& calculator);

// A model document's "model_number" as an int. A number outside the int
// range is refused with BadJSON, not wrapped; a value that is no number
// raises the JSON library's type error.
int model_number(const nlohmann::json& value);

class ModelParameterType : public ParameterBank {
public:
	ModelParameterType(const std::string& type, const std::vector<pugi::xml_node>& parameters,
			   Calculator& calculator, PresenceRequirement roi, PresenceRequirement marker);
	// An independent copy: cloned parameters (model values copied), a block
	// of its own.
	ModelParameterType(const ModelParameterType& other);
	~ModelParameterType() override;

	const std::string& type() const { return type_; }
	int number() const { return number_; }
	void set_number(int number) { number_ = number; }
	PresenceRequirement roi_presence() const { return roi_presence_; }
	PresenceRequirement marker_presence() const { return marker_presence_; }
	void set_roi_presence(PresenceRequirement p) { roi_presence_ = p; }
	void set_marker_presence(PresenceRequirement p) { marker_presence_ = p; }

	// Every parameter under its name, "Number" and "Type".
	HalconCpp::HDict to_dict();
	// The values of the dictionary's keys other than "Type" and "Number";
	// it must carry both, for this type and number (std::runtime_error
	// otherwise, nothing changed). A key naming no parameter: std::
	// out_of_range "map::at", the keys before it taken. Answers false.
	bool from_dict(const HalconCpp::HDict& dict);

	// Types go to procedures as dictionaries: nothing is passed or read.
	ParameterBank& set_param(HDevEngineCpp::HDevProcedureCall& call) override;
	bool get_param(HDevEngineCpp::HDevProcedureCall& call) override;
	// typed "T", numbered N and the bank's text.
	std::ostream& print(std::ostream& os) const override;
	// The model document {"model_params": [...], "model_number": N,
	// "model_type": T}, every parameter included.
	nlohmann::json to_json() const override;
	// Applies a model document; every check fails with BadJSON before
	// anything changes. A new model number marks the type changed.
	unsigned from_json(const nlohmann::json& document) override;

private:
	void allocate_block();

	PresenceRequirement roi_presence_;
	PresenceRequirement marker_presence_;
	std::string type_;
	int number_ = 0;
	// Zeroed, spanning the impact: the base the parameters are attached to
	// (model and host parameters keep their values themselves).
	std::unique_ptr<char[]> block_;
};

#endif
