// "ROI": the region of interest of one or every function, read back as
// JSON, and set for one function.
#include "bad_json.h"
#include "command_errors.h"
#include "roi.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

namespace {

// Turns a function that cannot be stepped to its execute state into an exception, so the callers
// need not test a result.
void ensure_param_state(VisionFunction& vf)
{
	if (!vf.step_to_execute())
		throw VFConsistency("!ensure_param_state()");
}

json region_json(const Iconic& roi)
{
	json out;
	roi2json(out, roi);
	return out;
}

} // namespace

// Reading and setting share this path: a null roi skips the setting block, and the reply then
// describes the function's current region. After a set, the reply is built from the function as it
// stands with the new region.
json VisionProgram::vf_roi_json(VisionFunction* function, const json& roi)
{
	ensure_param_state(*function);
	if (!roi.is_null()) {
		if (!roi.is_array())
			throw BadJSON("bad structure in " + roi.dump());
		// what the regions would cost, before any is built
		check_roi_request(roi);
		// All entries gather in one ROI, so emptiness is judged on the whole and not entry by
		// entry.
		ROI region;
		for (const json& entry : roi)
			region.from_json(entry);
		// The function's own configuration goes before that of the websocket memory. The v100
		// member is used only when the version says so; otherwise the test gets a null pointer.
		const ipsm_acq_config_versioned* config = function->acq_config() ? function->acq_config() : wsmem->config.get();
		// Thrown before the region is added, so a refused request leaves the function's region as
		// it was.
		if (region.empty_in_image(config && config->version == IPSM_ACQ_CONFIG_VERSION_100 ? &config->v100 : nullptr))
			throw VisionFunction::NoROI(function->number());
		function->add_roi_parameter(region);
		function->request_roi_refresh();
		// covers pixels of the image: the function can run with it
		function->set_roi_valid(true);
		// A function at set_params or later is put back to peek_pv and stepped forward again, so
		// that it passes through set_params with the new region.
		if (function->state() >= VFStepState::set_params) {
			function->set_state(int(VFStepState::peek_pv), 0);
			ensure_param_state(*function);
		}
	}
	// Without a working region both ROI members are null.
	const std::shared_ptr<VisionFunction::RoiParameter>& roi_parameter = function->working_roi();
	return {{"valid", !lacks_needed_roi(*function)},
		{"ROI@0", roi_parameter ? region_json(*roi_parameter->value()) : json()},
		{"ROI@Offset", roi_parameter ? region_json(function->get_offset_roi(true)) : json()},
		{"function", function->info_json(true)}};
}

json VisionProgram::ws_roi(json& request)
{
	const std::string command = "ROI";
	if (!wsmem->active || !wsmem->config)
		return error_reply(*this, command, command_error::no_input_block, command_error::text_no_config);
	// Both param and roi may be null here; a null roi makes the command a pure read.
	const json param = request.contains("param") ? request["param"] : json();
	const json roi = param.is_object() && param.contains("ROI") ? param["ROI"] : json();
	try {
		const Selection selection = select_functions(param);
		ProgramOnWsmem bound(*this, false);
		// One region list cannot go to every function, so setting needs a selection while reading
		// does not.
		if (!selection.selected && !roi.is_null())
			return error_reply(*this, command, command_error::multiple_rois, "Cannot set multiple ROIs!");
		json results = json::array();
		for (auto& entry : functions) {
			// The loop also serves a selection by skipping the others, so "param" is an array even
			// for a single function.
			if (selection.selected && entry.second.get() != selection.function)
				continue;
			// Lives for one pass of the loop, so it is gone before the next function gets its own.
			FunctionOnWsmem on(*this, entry.second.get());
			results.push_back(vf_roi_json(entry.second.get(), roi));
		}
		return {{"meta", reply_meta(command, 0, false)}, {"param", std::move(results)}};
	} catch (const VFMissing& e) {
		return error_reply(*this, command, command_error::invalid_selection,
				   std::string("invalid function selection: ") + e.what());
	} catch (const VisionFunction::NoROI&) {
		return error_reply(*this, command, command_error::empty_roi, "empty surfaced ROI passed.");
	} catch (const BadJSON& e) {
		return error_reply(*this, command, command_error::broken_json,
				   std::string("Broken JSON encountered: ") + e.what());
	} catch (const VFError& e) {
		// The remaining function errors keep their own id and number in the reply.
		return error_reply(*this, command, unsigned(e.error_id()), e.what(), e.number());
	}
}
