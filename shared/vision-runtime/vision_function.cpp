/*
 * Builds a vision function from its XML description and keeps up the parts that change after
 * loading. The constructor parses the XML, puts the procedure libraries on the engine's path,
 * checks that the engine has procedures for the prefix, and then fills the banks, model lists and
 * ROI parameters from the ports and instance files. A port fed from another bank goes through
 * place_in_bank first, and the parameter that returns is listed in the function's own bank. Later,
 * apply_acq_config and adopt_models replace the image configuration and the model lists.
 */
#include "vision_function.h"

#include <boost/filesystem/operations.hpp>

#include "vf_errors.h"
#include "vf_files.h"

namespace fs = boost::filesystem;

namespace {

// The Name of the first element the path selects ("" when none).
std::string file_name(const pugi::xml_document& doc, const char* xpath)
{
	return doc.select_node(xpath).node().attribute("Name").as_string("");
}

// A file of the instance directory; a name the description does not give
// means no file (empty path), so nothing is read from or written to the
// instance directory itself.
std::string instance_file(const VisionFunctionMeta& meta, const std::string& name)
{
	return name.empty() ? std::string() : inside(instance_path(meta), name).string();
}

// The engine's path lists files separated by ':', so a name holding one
// would put other files on the path.
void refuse_path_separator(const fs::path& path)
{
	// The whole path is checked, directories included: /opt/a:b/lib would reach the engine as the
	// two entries /opt/a and b/lib.
	if (path.string().find(':') != std::string::npos)
		throw std::runtime_error("VF library path " + path.string() + " holds the path separator ':'");
}

// Adds every library the path selects to paths; VFMissing with what +
// path + " does not exist!" for one that does not exist.
void collect(const pugi::xml_document& doc, const char* xpath, const VisionFunctionMeta& meta,
	     const std::string& what, std::vector<std::string>& paths)
{
	for (const pugi::xpath_node& n : doc.select_nodes(xpath)) {
		const fs::path path = inside(shared_path(meta), n.node().attribute("Name").as_string(""));
		refuse_path_separator(path);
		if (!fs::exists(path))
			throw VFMissing(what + path.string() + " does not exist!");
		paths.push_back(path.string());
	}
}

} // namespace

std::shared_ptr<HostParameter<camera_long>> make_error_id_param(camera_long initial)
{
	return std::make_shared<HostParameter<camera_long>>("ErrorId", initial);
}

fs::path sui_path(const VisionFunction& vf)
{
	return fs::path(instance_path(*vf.meta())) / "SUI.json";
}

VisionFunction::VisionFunction(ProcedureEngine& engine, const VisionFunctionMeta& meta,
			       boost::optional<ParameterBank*> variables)
	: engine_(&engine), meta_(meta)
{
	pugi::xml_document doc;
	const pugi::xml_parse_result parsed = doc.load_file(config_path(*meta_).string().c_str());
	if (!parsed)
		throw std::runtime_error(parsed.description());
	const std::string constants_file = file_name(doc, "/VisionFunction/Distribution/Instance/Constants[@Type='vision constants']");
	const std::string params_file = file_name(doc, "/VisionFunction/Distribution/Instance/Params[@Type='vision parameters']");
	const std::string models_file = file_name(doc, "/VisionFunction/Distribution/Instance/Models[@Type='internal models']");
	const std::string widget_file = file_name(doc, "/VisionFunction/Distribution/Instance/Widget[@Type='teaching models']");
	const std::string roi_file = file_name(doc, "/VisionFunction/Distribution/Instance/ROI[@Type='region of interest']");

	// The libraries must be on the engine's path before its procedures are counted by prefix
	// below, and detect_features needs prefix_ set.
	collect_libraries(doc);
	name_ = meta_->instance_name;
	prefix_ = meta_->halcon_prefix;
	number_ = meta_->number;
	if (engine_->procedures(prefix_) == 0)
		throw VFMissing("No procedures found implementing VF prefix " + prefix_ + "!");
	detect_features();

	const pugi::xpath_node_set constants = doc.select_nodes("/VisionFunction/Constants/Constant");
	const pugi::xpath_node_set parameters = doc.select_nodes("/VisionFunction/Parameters/Parameter");
	const pugi::xpath_node_set models = doc.select_nodes("/VisionFunction/ModelParameters");

	const std::string bank = "VF " + name_;
	// All three banks must exist before any port is built, because an input can be placed in
	// outputs_ and an output in inputs_.
	inputs_ = std::make_unique<ParameterBank>(bank + " inputs");
	volatiles_ = std::make_unique<VolatilesBank>(bank + " volatiles");
	outputs_ = std::make_unique<ParameterBank>(bank + " outputs");
	build_input_ports(variables);
	build_output_ports(variables);
	// These two parameters follow the described ports in the bank; execute finds ErrorId here by
	// name after each run.
	outputs_->add_parameter(make_error_id_param(0), true);
	outputs_->add_parameter(std::make_shared<HostParameter<HalconCpp::HTuple>>("ObjectDataOut", HalconCpp::HTuple()),
				true);

	constants_ = std::make_unique<FileParameterBank>(instance_file(*meta_, constants_file), constants);
	params_ = std::make_unique<GenParameterBank>(instance_file(*meta_, params_file), parameters);
	internal_models_ = VFModels(instance_file(*meta_, models_file));
	teaching_models_ = VFModels(instance_file(*meta_, widget_file));
	model_bank_ = std::make_unique<TypedModelParameterBank>(models, meta_->calculator, "ModelType", "ModelParams");
	settings_bank_ = std::make_unique<TypedModelParameterBank>(models, meta_->calculator, "SettingsType", "ListParams");
	handles_ = std::make_unique<ParameterBank>(bank + " handles only");

	// Without a ROI file named the function has no ROI to read or store.
	const ROI roi = roi_file.empty() ? ROI() : read_roi_hobj(instance_file(*meta_, roi_file));
	// Two separate parameter objects start with the same region: store_returned_roi changes the
	// value of the stored one, while add_roi_parameter swaps the working one for a new object.
	stored_roi_ = std::make_shared<RoiParameter>("RoiIconicData", roi);
	working_roi_ = std::make_shared<RoiParameter>("RoiIconicData", roi);
	// No image configuration is known yet, so the region is judged without an image size;
	// apply_acq_config repeats the test once there is one.
	roi_valid_ = !roi.empty_in_image(nullptr);
}

VisionFunction::~VisionFunction() = default;

// The role picks the bank the function reads the port from, and the origin picks where its
// parameter is placed; a role other than Input or Volatile ends construction.
void VisionFunction::build_input_ports(boost::optional<ParameterBank*> variables)
{
	for (const auto& port : meta_->input_ports) {
		std::shared_ptr<Parametric> q = port->make_parameter();
		ParameterBank* target;
		if (port->role() == IORole::Input)
			target = inputs_.get();
		else if (port->role() == IORole::Volatile)
			target = volatiles_.get();
		else
			throw std::runtime_error("unsupported input role " + to_string(port->role()));
		if (port->variable() && !variables)
			throw std::runtime_error("input from a variable without variable bank!");

		switch (port->origin()) {
		case IOOrigin::Inputs:
			target->add_parameter(q, !port->variable());
			break;
		case IOOrigin::Outputs:
			// The input is tied to the function's own outputs, yet is managed by and listed in the
			// input-side bank. q is moved into the call, so only the returned pointer may be used
			// afterwards.
			q = place_in_bank(std::move(q), true, outputs_.get());
			q->managed_by(target);
			target->add_parameter(q, false);
			break;
		case IOOrigin::Variables:
			if (variables)
				q = place_in_bank(std::move(q), true, *variables);
			q->managed_by(target);
			target->add_parameter(q, false);
			break;
		default:
			break;
		}
	}
}

// Mirrors build_input_ports for outputs. A port that still needs wiring gets no parameter at all,
// Output and Variable roles are handled alike, and special roles are checked but not added to
// outputs_.
void VisionFunction::build_output_ports(boost::optional<ParameterBank*> variables)
{
	for (const auto& port : meta_->output_ports) {
		if (port->needs_wiring())
			continue;
		std::shared_ptr<Parametric> q = port->make_parameter();
		const IORole role = port->role();
		if (role == IORole::Output || role == IORole::Variable) {
			if (port->variable() && !variables)
				throw std::runtime_error("output to a variable without variable bank!");
			switch (port->origin()) {
			case IOOrigin::Outputs:
				outputs_->add_parameter(q, !port->variable());
				break;
			case IOOrigin::Variables:
				if (variables)
					q = place_in_bank(std::move(q), true, *variables);
				q->managed_by(outputs_.get());
				outputs_->add_parameter(q, false);
				break;
			case IOOrigin::Inputs:
				q = place_in_bank(std::move(q), true, inputs_.get());
				q->managed_by(outputs_.get());
				outputs_->add_parameter(q, false);
				break;
			default:
				break;
			}
		} else if (port->has_special_role()) {
			// The program serves CycleTime, NetTime and Status itself.
			if (port->variable())
				throw std::runtime_error("special output role fed from variable ?!");
		} else {
			throw std::runtime_error("unsupported output role " + to_string(role));
		}
	}
}

void VisionFunction::collect_libraries(const pugi::xml_document& doc)
{
	std::vector<std::string> paths;
	collect(doc, "/VisionFunction/Distribution/Shared/ProcedureLibrary", *meta_, "VF implementation at ", paths);
	collect(doc, "/VisionFunction/Distribution/Shared/SharedLibrary", *meta_, "VF-Lib implementation at ", paths);
	engine_->add_procedure_paths(paths);
}

void VisionFunction::add_roi_parameter(const ROI& roi)
{
	// A new object replaces the old one instead of changing its value, so whoever still holds the
	// former pointer keeps the former region.
	working_roi_ = std::make_shared<RoiParameter>("RoiIconicData", roi);
}

void VisionFunction::detect_features()
{
	const ProcedureEngine::StageMap& stages = engine_->stages(prefix_);
	// A feature counts only when its whole group is there: with three of the four tool_teach model
	// procedures, capability_teachable stays unset.
	const auto has_all = [&stages](std::initializer_list<const char*> names) {
		for (const char* name : names)
			if (!stages.count(name))
				return false;
		return true;
	};
	if (has_all({"tool_teach_add_models", "tool_teach_remove_models", "tool_teach_get_models",
		     "tool_teach_modify_models"}))
		features_ |= capability_teachable;
	if (has_all({"tool_teach_get_lists", "tool_teach_add_lists"}))
		features_ |= capability_configurable;
}

void VisionFunction::apply_acq_config(ipsm_acq_config_versioned* config)
{
	// Only the pointer is kept, so the configuration must outlive its use here. A null config
	// replaces a held version 100 one and leaves roi_valid_ as it was.
	if (!acq_config_ || acq_config_->version == IPSM_ACQ_CONFIG_VERSION_100)
		acq_config_ = config;
	if (config && config->version == IPSM_ACQ_CONFIG_VERSION_100)
		roi_valid_ = !stored_roi_->value()->empty_in_image(image_config());
}

const ipsm_acq_config_v100* VisionFunction::image_config() const
{
	// The version says whether v100 may be read, so it is tested first; null makes callers judge
	// the ROI without an image.
	if (!acq_config_ || acq_config_->version != IPSM_ACQ_CONFIG_VERSION_100)
		return nullptr;
	return &acq_config_->v100;
}

void VisionFunction::adopt_models(const VFModels& internal, const VFModels& teaching)
{
	const auto adopt = [](VFModels& current, const VFModels& fresh) {
		if (fresh.items.empty())
			return;
		// Saving comes before the assignment, so if save throws, the current list stays in use. A
		// list without a file passes boost::none as its target.
		VFModels models = fresh;
		models.save(current.path.empty() ? boost::none : boost::optional<std::string>(current.path));
		current = models;
	};
	adopt(internal_models_, internal);
	adopt(teaching_models_, teaching);
}
