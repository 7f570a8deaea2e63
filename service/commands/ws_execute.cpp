// "execute": one run of the program, or of chosen functions, on the image
// and data of the websocket memory, answered with the values of the
// program's banks and of every function that ran.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "command_errors.h"
#include "fpga_data.h"
#include "request_bounds.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

namespace {

const char* const specific_keys[] = {"specific_input", "specific_param", "specific_output", "specific_iconic_output"};

// The functions "function" names (a number, a name or an array of them),
// in run order; all functions when it names none. VFMissing for a name or
// number the program lacks.
// The values of "inputs", "params" and "vp_inputs", and of every function's
// "specific_input" and "specific_param": ValueBoundError or BadJSON past a
// bound.
void check_execute_values(const json& param)
{
	if (!param.is_object())
		return;
	std::size_t counted = 0;
	for (const char* key : {"inputs", "params", "vp_inputs"})
		if (param.contains(key))
			check_parameter_values(param[key], counted);
	for (const char* key : {"specific_input", "specific_param"}) {
		const auto it = param.find(key);
		if (it != param.end() && it->is_object())
			for (const json& values : *it)
				check_parameter_values(values, counted);
	}
}

std::vector<VisionFunction*> chosen_functions(VisionProgram& vp, const json& param, bool& all)
{
	std::vector<VisionFunction*> chosen;
	const json function = param.is_object() && param.contains("function") ? param["function"] : json();
	all = !function.is_array() && !function.is_number() && !function.is_string();
	if (all) {
		for (auto& entry : vp.functions)
			chosen.push_back(entry.second.get());
		return chosen;
	}
	const json names = function.is_array() ? function : json::array({function});
	for (const json& name : names) {
		const VisionProgram::Selection s = vp.find_function(name);
		if (s.selected && std::find(chosen.begin(), chosen.end(), s.function) == chosen.end())
			chosen.push_back(s.function);
	}
	std::sort(chosen.begin(), chosen.end(),
		  [](const VisionFunction* a, const VisionFunction* b) { return a->number() < b->number(); });
	return chosen;
}

void zero_results(const ImageProcessingMem& mem)
{
	const BlockSection results = find_section(mem.output_block(), DATA_ID_RESULTS);
	if (results)
		std::memset(results.data, 0, results.length);
}

// A special output in the host result block the command bound, written
// through its parameter: the cached locations belong to the image runs.
template <class T>
void write_output(const Parametric* output, T value)
{
	if (output && output->data())
		std::memcpy(output->data(), &value, sizeof value);
}

void copy_net_time(VisionProgram& vp)
{
	const BlockSection nt = find_section(vp.wsmem->input_block(), DATA_ID_NETTIME);
	if (nt && nt.length >= sizeof(int32_t)) {
		int32_t value;
		std::memcpy(&value, nt.data, sizeof value);
		write_output(vp.net_time_param, value);
	}
}

void write_status(VisionProgram& vp, uint16_t status, uint16_t cycle_time)
{
	write_output(vp.status_param, status);
	write_output(vp.cycle_time_param, cycle_time);
}

// Whole milliseconds since start, as the 16-bit CycleTime holds them (a
// run of more than 65 s reads as the largest value, not as a short one).
uint16_t cycle_milliseconds(std::chrono::steady_clock::time_point start)
{
	const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
	return uint16_t(std::min<int64_t>(ms.count(), 0xFFFF));
}

// Status of a failed function: 8 for a procedure's error id 1..9999, 16
// above and for a missing region of interest; 0 otherwise.
uint16_t failure_status(int32_t error_id)
{
	if (error_id >= 10000)
		return 16;
	return error_id > 0 ? 8 : 0;
}

std::string compatibility_text(const VisionProgram& vp)
{
	const std::string family = " is not compatible with runtime host camera family " + to_string(vp.camera_model);
	if (vp.incompatible_function == 0)
		return "Vision Program" + family;
	return "Vision Function #" + std::to_string(vp.incompatible_function) + family;
}

} // namespace

json VisionProgram::ws_perform_vf(VisionFunction* function)
{
	if (lacks_needed_roi(*function))
		throw VisionFunction::NoROI(function->number());
	struct RunMark {
		VisionFunction* vf;
		~RunMark() { vf->set_websocket_run(false); }
	} mark{function};
	function->set_websocket_run(true);
	bind_vf_wsmem(function);
	while (function->step())
		;
	return function->io_json(true);
}

json VisionProgram::ws_perform(json& request)
{
	const std::string command = "execute";
	if (!wsmem_has_input(*this))
		return no_input_reply(*this, command);
	if (compatible == -1)
		check_compatibility(false);
	if (compatible == 0)
		return error_reply(*this, command, command_error::not_compatible, compatibility_text(*this));

	ProgramOnWsmem bound(*this, true);
	const json param = request.contains("param") ? request["param"] : json();
	bool all = true;
	std::vector<VisionFunction*> chosen;
	try {
		chosen = chosen_functions(*this, param, all);
	} catch (const VFMissing& e) {
		return error_reply(*this, command, command_error::invalid_selection,
				   std::string("invalid function selection: ") + e.what());
	}

	// What the request hands the banks, bounded before any of it is taken.
	try {
		check_execute_values(param);
	} catch (const std::exception& e) {
		return error_reply(*this, command, command_error::input_data, std::string("error in input data: ") + e.what());
	}

	const auto start = std::chrono::steady_clock::now();
	zero_results(*wsmem);
	copy_net_time(*this);
	if (all && param.is_object() && param.contains("inputs"))
		input_bank.from_json(param["inputs"]);
	if (param.is_object() && param.contains("vp_inputs") && param["vp_inputs"].is_array())
		input_bank.from_json(param["vp_inputs"]);

	const auto fail = [&](uint16_t status, unsigned error_id, const std::string& text, unsigned source) {
		zero_results(*wsmem);
		write_status(*this, status, cycle_milliseconds(start));
		return error_reply(*this, command, error_id, text, source);
	};

	json r = {{"specific_input", nullptr}, {"specific_param", nullptr}, {"specific_output", nullptr},
		  {"specific_iconic_output", nullptr}};
	try {
		// A function that gets one of the request's values alone takes
		// "inputs" and "params" as its own.
		const bool single = !all && chosen.size() == 1;
		for (VisionFunction* vf : chosen) {
			FunctionOnWsmem on(*this, vf);
			vf->ws_consume_js(request, single);
		}
		for (VisionFunction* vf : chosen) {
			FunctionOnWsmem on(*this, vf);
			json j = ws_perform_vf(vf);
			if (all && functions.size() == 1)
				r = j;
			if (!r["function"].is_array())
				r["function"] = json::array();
			r["function"].push_back(j["function"]);
			const std::string number = std::to_string(vf->number());
			for (const char* key : specific_keys)
				r[key][number] = j[key][number];
		}
	} catch (const VFMissing& e) {
		return error_reply(*this, command, command_error::invalid_selection,
				   std::string("invalid function selection: ") + e.what());
	} catch (const VisionFunction::NoROI& e) {
		return fail(16, command_error::empty_roi, "empty surfaced ROI passed", e.number);
	} catch (const VFError& e) {
		return fail(failure_status(e.error_id()), e.error_id(), e.what(), e.number());
	}

	write_status(*this, 0, cycle_milliseconds(start));

	json result;
	if (all) {
		result = {{"inputs", input_bank.to_json()},
			  {"vp_inputs", input_bank.to_json()},
			  {"outputs", output_bank.to_json()},
			  {"vp_outputs", output_bank.to_json()},
			  {"variables", variable_bank.to_json()},
			  {"iconic_outputs", r.value("iconic_outputs", json())},
			  {"function", r.value("function", json())}};
		for (const char* key : specific_keys)
			result[key] = r[key];
	} else {
		result = r;
		result["vp_inputs"] = input_bank.to_json();
		result["vp_outputs"] = output_bank.to_json();
		result["variables"] = variable_bank.to_json();
		// No function chosen (an empty array): nothing to take them from.
		const std::string lowest = chosen.empty() ? std::string() : std::to_string(chosen.front()->number());
		const auto of_lowest = [&](const char* key) {
			return chosen.empty() ? json() : r[key].value(lowest, json());
		};
		result["inputs"] = of_lowest("specific_input");
		result["outputs"] = of_lowest("specific_output");
		result["iconic_outputs"] = of_lowest("specific_iconic_output");
	}
	return {{"meta", status_meta(command, 0, false)}, {"param", std::move(result)}};
}
