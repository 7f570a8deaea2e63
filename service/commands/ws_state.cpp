// "get_state" and the two program objects the status replies carry: the
// program status (merged into status metas) and the program state (the last
// element of the "get_state" array).
#include <iostream>

#include "command_errors.h"
#include "program_status.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

namespace {

// A list, or null when there is nothing in it.
json or_null(json list)
{
	return list.empty() ? json() : list;
}

// A bank without a base is reported as null, and to_json is not called on it.
json bank_json(const ParameterBank& bank)
{
	return bank.base() ? bank.to_json() : json();
}

// The three keys are present in every case. Each is null when variables are not wanted, when there
// is no meta, or when its list is empty.
json variables_json(const VisionProgramMeta* meta, bool wanted)
{
	json existing = json::array(), inputs = json::array(), outputs = json::array();
	if (wanted && meta) {
		for (const auto& variable : meta->variables)
			existing.push_back(variable->name());
		for (const Wiring& w : meta->wirings) {
			// These are two separate tests, so a wiring from variable to variable appears in both
			// lists. An input triple begins with the variable and an output triple ends with it:
			// variable "x" wired to property "p" of instance "f" gives ["x", "f", "p"].
			if (w.source_type == "Variable")
				inputs.push_back({w.source_property, w.target_instance, w.target_property});
			if (w.target_type == "Variable")
				outputs.push_back({w.source_instance, w.source_property, w.target_property});
		}
	}
	return {{"existing", or_null(existing)}, {"inputs", or_null(inputs)}, {"outputs", or_null(outputs)}};
}

// "configured" is null both when wirings were not asked for and when there are none, so the reply
// does not tell the two apart.
json wirings_json(const VisionProgramMeta* meta, bool wanted)
{
	json configured = json::array();
	if (wanted && meta) {
		for (const Wiring& w : meta->wirings)
			configured.push_back(
				{{"src", {{"type", w.source_type}, {"property", w.source_property}, {"instance", w.source_instance}}},
				 {"dst", {{"type", w.target_type}, {"property", w.target_property}, {"instance", w.target_instance}}}});
	}
	return {{"configured", or_null(configured)}};
}

// The two blocks are reported by presence only, while the configuration is given in full, or as
// the string "absent" when there is none.
json wsmem_json(const ImageProcessingMem& mem)
{
	const auto presence = [](bool present) { return present ? "present" : "absent"; };
	return {{"active", mem.active},
		{"input", presence(bool(mem.input))},
		{"output", presence(bool(mem.output))},
		{"image_acquisition", mem.config ? acq_config_to_js(&mem.config->v100) : json("absent")}};
}

} // namespace

json VisionProgram::status_json(bool detail) const
{
	return program_status_json(*this, detail);
}

// The two flags only empty their sections; the keys stay. A null meta is passed on as it is, since
// the helpers test for it.
json VisionProgram::state_json(bool variables, bool wiring) const
{
	return {{"inputs", bank_json(input_bank)},
		{"outputs", bank_json(output_bank)},
		{"variables", variables_json(meta.get(), variables)},
		{"wirings", wirings_json(meta.get(), wiring)},
		{"wsmem", wsmem_json(*wsmem)},
		{"program", status_json(false)}};
}

json VisionProgram::ws_get_state(json& request)
{
	const std::string command = "get_state";
	if (!wsmem_has_input(*this))
		return no_input_reply(*this, command);
	// Without these members the reply lists the variables and leaves out the wirings.
	bool wiring = false, variables = true;
	// The conditional yields a json value in either case, and the reference keeps it alive to the
	// end of the function.
	const json& param = request.contains("param") ? request["param"] : json();
	// value() throws on anything but an object, hence the test; select_functions below still gets
	// param as it came.
	if (param.is_object()) {
		wiring = param.value("wiring", false);
		variables = param.value("variables", true);
	}
	// Made outside the try block, so a failure here is not answered by this command but passes to
	// its caller.
	ProgramOnWsmem bound(*this, false);
	try {
		const Selection selection = select_functions(param);
		json states = json::array();
		for (auto& entry : functions) {
			if (selection.selected && entry.second.get() != selection.function)
				continue;
			FunctionOnWsmem on(*this, entry.second.get());
			states.push_back(entry.second->state_json());
		}
		// Added after the loop because the program's state has to be the last element; with one
		// function selected the array has two elements. Both arguments are bool, so swapping them
		// would still compile.
		states.push_back(state_json(variables, wiring));
		return {{"meta", status_meta(command, 0, true)}, {"param", std::move(states)}};
	} catch (const VFMissing& e) {
		return error_reply(*this, command, command_error::invalid_selection,
				   std::string("invalid function selection: ") + e.what());
	}
}
