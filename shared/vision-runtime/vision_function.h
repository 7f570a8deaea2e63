// VisionFunction: one instance of a vision function in a loaded program:
// its procedures (found by its prefix in the program's procedure engine),
// its parameter banks (constants and parameters files, inputs, volatiles,
// outputs, procedure handles, input and output images), its model lists and
// model banks, its region of interest, and the step machine that runs its
// stage procedures.
//
// Built from its description and the program directory (the shared
// distribution shared/<Type>/ and the instance directory instances/<n>/).
// The function owns every bank, model list and ROI parameter it holds; the
// engine, the program's variables bank and the acquisition configuration
// are owned elsewhere.
//
// States (VFStepState): start, then init (waits until the function is bound
// to an input block), set_params (peek_pv first under the peek flag), then
// execute, where it stays: every run executes it, re-running set_parameters
// first when a volatile input changed. shutdown finalises it (end), and the
// next step leaves it unset, where stepping is an error.
//
// Not thread-safe: a function is stepped only by the thread that holds its
// program's mutex and busy flag (an image run or a websocket command), or by
// the entry points while they load and shut down programs.
//
// Sources: vision_function.cpp (construction, files, features),
// vision_function_stages.cpp (the stage procedures),
// vision_function_steps.cpp (step machine, images, binding) and
// vision_function_json.cpp (JSON views, websocket input, SUI.json).
#ifndef VISION_VISION_FUNCTION_H
#define VISION_VISION_FUNCTION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "block_binding.h"
#include "file_parameter_bank.h"
#include "gen_parameter_bank.h"
#include "host_parameter.h"
#include "online_vsm.h"
#include "parameter_bank.h"
#include "procedure_engine.h"
#include "roi.h"
#include "runtime_enums.h"
#include "typed_model_parameter_bank.h"
#include "vf_meta.h"
#include "vf_models.h"
#include "volatiles_bank.h"

class VisionFunction {
public:
	// A function that needs a region of interest has no valid one. No
	// standard base: thrown by value, known by type.
	class NoROI {
	public:
		explicit NoROI(uint8_t number) : number(number) {}
		uint8_t number;
	};

	using ErrorIdParameter = HostParameter<camera_long>;
	using RoiParameter = HostParameter<ROI>;

	// load_distribution: the function of an instance description, with the
	// procedure libraries of its type on the engine's path and its
	// procedures loaded; variables is the program's variables bank, where
	// ports wired to program variables live. Errors: the XML library's
	// description of template-config.xml, VFMissing for missing libraries
	// or procedures, std::runtime_error for ports of roles a function
	// cannot have, and the errors of the banks, model files and ROI file.
	// Library paths added before a failure stay on the engine's path.
	VisionFunction(ProcedureEngine& engine, const VisionFunctionMeta& meta,
		       boost::optional<ParameterBank*> variables);
	VisionFunction(const VisionFunction&) = delete;
	VisionFunction& operator=(const VisionFunction&) = delete;
	~VisionFunction();

	// Step machine. step does one step; non-zero asks to step again, 0
	// means nothing more can be done now. Stage errors pass through and
	// leave the state unchanged; a stage whose ErrorId is not 0 raises
	// VFError {number, ErrorId, "gErrorString"} from set_state.
	int step(int ignored = 0);
	int set_state(int new_state, int progress);
	// Steps with the peek flag set until past set_params: 1, or 0 when a
	// step stopped earlier.
	int step_to_execute();
	// shutdown: from peek_pv, set_params or execute through finalize to
	// end; "unexpected finalized state when shutting down" on std::clog in
	// finalize or end.
	void shutdown();

	// The image of a run: image is imageWidth x imageHeight bytes of config
	// (version 100), wrapped without a copy as the input-images bank's
	// "Image". No image or no configuration drops the bank; a width or
	// height of 0 throws std::runtime_error "Invalid image acquisition
	// configuration; imageWidth=W imageHeight=H". With available, an image
	// section smaller than the image throws SizeMismatch {image bytes,
	// available}.
	void input_images(const void* image, const ipsm_acq_config_versioned* config);
	void input_images(const void* image, const ipsm_acq_config_versioned* config, size_t available);
	// A new empty output-images bank when the websocket-run flag is set.
	void output_images(void* ignored = nullptr);
	// The function on a pair of blocks: images from DataId 1 of input with
	// config, inputs and volatiles on DataId 2, outputs on DataId 256. A
	// null block leaves that side unbound. A refusal (SizeMismatch, bad
	// configuration) leaves the function detached.
	void bind_memory(const DataBlock& input, const DataBlock& output, const ipsm_acq_config_versioned* config);
	// No images; outputs, inputs and volatiles detached.
	void detach();

	// The stages: one run of the stage's procedure each; each stores the
	// procedure's ErrorId as the last error id (get_offset_roi unless
	// ignore_error). A missing stage procedure: std::out_of_range.
	void init();
	void peek_pv();
	void set_parameters();
	void execute();
	void finalize();
	ROI get_offset_roi(bool ignore_error);

	// Checks the ProcedureLibrary and SharedLibrary files named in doc and
	// adds them to the engine's path; VFMissing for a missing one, before
	// any is added.
	void collect_libraries(const pugi::xml_document& doc);
	// The working ROI becomes a new "RoiIconicData" holding a copy of roi.
	void add_roi_parameter(const ROI& roi);
	// Feature bits from the teaching procedures of the prefix.
	void detect_features();
	// The configuration a run binds its image with: taken when the
	// function has none or one of version 100; ROI valid recomputed
	// against the image when config is of version 100.
	void apply_acq_config(ipsm_acq_config_versioned* config);
	// New model lists from a procedure (set_parameters, teaching): a list
	// with items is saved over the current list's file and replaces it; an
	// empty one changes nothing.
	void adopt_models(const VFModels& internal, const VFModels& teaching);

	// JSON views (null info for a function without description).
	nlohmann::json info_json(bool full) const;
	nlohmann::json brief_json(bool full) const;
	nlohmann::json io_json(bool all) const;
	nlohmann::json state_json() const;
	// Applies "inputs"/"params" (all) and "specific_input"/
	// "specific_param" of message["param"] to the banks; a parameters bank
	// that changed is saved and the function set back to peek_pv.
	void ws_consume_js(nlohmann::json& message, bool all);
	// instances/<n>/SUI.json parsed; the JSON library's parse error when
	// missing or malformed, std::length_error for a file of more than
	// max_bytes or values nested more than max_depth deep (refused before
	// they are built).
	nlohmann::json read_sui(std::size_t max_bytes = SIZE_MAX, std::size_t max_depth = SIZE_MAX) const;
	// Replaces SUI.json through SUI.new and a rename; a failed write,
	// close or rename throws and keeps the old file.
	void write_sui(const nlohmann::json& document) const;

	uint8_t number() const { return number_; }
	const std::string& name() const { return name_; }
	const std::string& prefix() const { return prefix_; }
	const boost::optional<VisionFunctionMeta>& meta() const { return meta_; }
	ProcedureEngine& engine() const { return *engine_; }
	int features() const { return int(features_); }
	VFStepState state() const { return VFStepState(state_); }
	int32_t last_error_id() const { return last_error_id_; }

	FileParameterBank& constants() const { return *constants_; }
	ParameterBank& inputs() const { return *inputs_; }
	ParameterBank& outputs() const { return *outputs_; }
	ParameterBank& handles() const { return *handles_; }
	VolatilesBank& volatiles() const { return *volatiles_; }
	GenParameterBank& params() const { return *params_; }
	ParameterBank* input_images_bank() const { return input_images_.get(); }
	ParameterBank* output_images_bank() const { return output_images_.get(); }
	TypedModelParameterBank& model_bank() const { return *model_bank_; }
	TypedModelParameterBank& settings_bank() const { return *settings_bank_; }
	const VFModels& internal_models() const { return internal_models_; }
	const VFModels& teaching_models() const { return teaching_models_; }
	const std::shared_ptr<RoiParameter>& stored_roi() const { return stored_roi_; }
	const std::shared_ptr<RoiParameter>& working_roi() const { return working_roi_; }

	ipsm_acq_config_versioned* acq_config() const { return acq_config_; }
	bool roi_valid() const { return roi_valid_; }
	void set_roi_valid(bool valid) { roi_valid_ = valid; }
	// Asks the next set_parameters to hand the working ROI to its procedure
	// (a client set a new ROI).
	void request_roi_refresh() { roi_refresh_ = true; }
	bool roi_refresh() const { return roi_refresh_; }
	// Set by the websocket execute command for its own runs: execute also
	// hands back output images.
	bool websocket_run() const { return websocket_run_; }
	void set_websocket_run(bool on) { websocket_run_ = on; }
	bool peek() const { return peek_; }
	void set_peek(bool on) { peek_ = on; }

private:
	// Stages store their procedure's ErrorId here.
	void take_error_id(const ErrorIdParameter& error_id);
	// The "gErrorString" of the engine; "" when never set.
	std::string error_string();
	// The volatile inputs changed since the last set_parameters.
	bool volatiles_changed();
	// Construction steps.
	void build_input_ports(boost::optional<ParameterBank*> variables);
	void build_output_ports(boost::optional<ParameterBank*> variables);
	// The ROI a set_parameters procedure returned, taken as stored ROI.
	void store_returned_roi(ROI roi);
	const ipsm_acq_config_v100* image_config() const;

	ProcedureEngine* engine_; // owned elsewhere
	uint32_t features_ = 0;
	int32_t state_ = int32_t(VFStepState::start);
	bool websocket_run_ = false;
	std::unique_ptr<ParameterBank> input_images_;
	std::unique_ptr<ParameterBank> output_images_;
	std::unique_ptr<FileParameterBank> constants_;
	std::unique_ptr<ParameterBank> inputs_;
	std::unique_ptr<ParameterBank> outputs_;
	std::unique_ptr<ParameterBank> handles_;
	std::unique_ptr<VolatilesBank> volatiles_;
	std::unique_ptr<GenParameterBank> params_;
	ipsm_acq_config_versioned* acq_config_ = nullptr; // owned elsewhere
	std::string name_;
	std::string prefix_;
	uint8_t number_ = 0;
	boost::optional<VisionFunctionMeta> meta_;
	int32_t last_error_id_ = 0;
	VFModels internal_models_;
	std::unique_ptr<TypedModelParameterBank> model_bank_;
	std::unique_ptr<TypedModelParameterBank> settings_bank_;
	VFModels teaching_models_;
	std::shared_ptr<RoiParameter> stored_roi_;
	bool roi_valid_ = false;
	std::shared_ptr<RoiParameter> working_roi_;
	bool roi_refresh_ = true;
	bool peek_ = false;
	int32_t processing_time_index_ = -1;
};

// The websocket commands' name for the class.
using VF = VisionFunction;

// instances/<n>/SUI.json of the function.
boost::filesystem::path sui_path(const VisionFunction& vf);

// A new "ErrorId" holding initial: how every stage and teaching procedure
// hands back its error number.
std::shared_ptr<HostParameter<camera_long>> make_error_id_param(camera_long initial);

// A procedure's execution time as the FunctionProcessingTime output holds
// it: milliseconds, rounded half up, at most 65535.
unsigned short processing_milliseconds(int32_t microseconds);

#endif
