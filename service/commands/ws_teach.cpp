// The model-teaching commands: "teach_model", "modify_model",
// "remove_model" and "set_global_model" on one selected function,
// "get_models" and "get_global_models" on one or every function. Each runs
// its teaching routine on the function bound to the websocket memory.
#include "ws_teach.h"

#include <string>

#include "bad_json.h"
#include "command_errors.h"
#include "runtime_enums.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

namespace {

using Routine = json (VisionProgram::*)(VisionFunction*, const json&);

// What every teaching command needs of the websocket memory; an error
// reply when it lacks it, null otherwise.
json missing_wsmem(const VisionProgram& vp, const std::string& command)
{
	if (!wsmem_has_input(vp))
		return no_input_reply(vp, command);
	if (!vp.wsmem->config || !vp.wsmem->output)
		return error_reply(vp, command, command_error::no_input_block, command_error::text_no_config);
	return nullptr;
}

json param_of(const json& request)
{
	const auto it = request.find("param");
	return it == request.end() ? json() : *it;
}

// The replies of the errors a teaching routine raises for its function.
// Anything else passes to the interpreter.
template <class Body>
json answer_function_errors(const VisionProgram& vp, const std::string& command, bool bad_json_answered,
			    uint8_t& source, Body body)
{
	try {
		return body();
	} catch (const VFMissing& e) {
		return error_reply(vp, command, command_error::invalid_selection,
				   std::string("invalid function selection: ") + e.what());
	} catch (const BadJSON& e) {
		if (!bad_json_answered)
			throw;
		return error_reply(vp, command, command_error::broken_json,
				   std::string("Broken JSON encountered: ") + e.what());
	} catch (const FeatureMismatch& e) {
		return error_reply(vp, command, command_error::feature_mismatch, e.what(), source);
	} catch (const VFConsistency& e) {
		return error_reply(vp, command, command_error::consistency, e.what(), source);
	} catch (const VFError& e) {
		return error_reply(vp, command, unsigned(e.error_id()), e.what(), e.number());
	}
}

// A teaching command with the program on the websocket memory and the
// selection of "function" made; body builds the reply from the selection
// and sets source to the function it works on.
template <class Body>
json with_selection(VisionProgram& vp, const std::string& command, const json& request, bool bad_json_answered,
		    Body body)
{
	const json missing = missing_wsmem(vp, command);
	if (!missing.is_null())
		return missing;
	uint8_t source = 0;
	return answer_function_errors(vp, command, bad_json_answered, source, [&]() -> json {
		const ProgramOnWsmem bound(vp, false);
		return body(vp.select_functions(param_of(request)), source);
	});
}

// A command on the one function "function" selects.
json teach_one(VisionProgram& vp, const std::string& command, Routine routine, json& request,
	       bool bad_json_answered)
{
	return with_selection(vp, command, request, bad_json_answered,
			      [&](const VisionProgram::Selection& selection, uint8_t& source) -> json {
		if (!selection.selected)
			return error_reply(vp, command, command_error::selection_required, "VF selection required!");
		source = selection.function->number();
		const FunctionOnWsmem on(vp, selection.function);
		json result = (vp.*routine)(selection.function, request);
		return {{"meta", vp.reply_meta(command, 0, false)}, {"param", std::move(result)}};
	});
}

// A listing command: the selected function, or every function that has
// the capability, in ascending number.
json teach_listing(VisionProgram& vp, const std::string& command, Routine routine, json& request)
{
	return with_selection(vp, command, request, false,
			      [&](const VisionProgram::Selection& selection, uint8_t& source) -> json {
		json listed = json::array();
		for (auto& entry : vp.functions) {
			VisionFunction* vf = entry.second.get();
			if (selection.selected && vf != selection.function)
				continue;
			source = vf->number();
			json part;
			try {
				const FunctionOnWsmem on(vp, vf);
				part = (vp.*routine)(vf, request);
			} catch (const FeatureMismatch&) {
				// without a selection, functions that cannot list are left out
				if (selection.selected)
					throw;
				continue;
			}
			for (json& element : part)
				listed.push_back(std::move(element));
		}
		return {{"meta", vp.reply_meta(command, 0, false)}, {"param", std::move(listed)}};
	});
}

} // namespace

json VisionProgram::ws_add_model(json& request)
{
	return teach_one(*this, "teach_model", &VisionProgram::teach_add_models, request, true);
}

json VisionProgram::ws_mod_model(json& request)
{
	return teach_one(*this, "modify_model", &VisionProgram::teach_modify_models, request, true);
}

json VisionProgram::ws_del_model(json& request)
{
	return teach_one(*this, "remove_model", &VisionProgram::teach_remove_models, request, false);
}

json VisionProgram::ws_set_global_model(json& request)
{
	return teach_one(*this, "set_global_model", &VisionProgram::teach_add_lists, request, false);
}

json VisionProgram::ws_get_models(json& request)
{
	return teach_listing(*this, "get_models", &VisionProgram::teach_get_models, request);
}

json VisionProgram::ws_get_global_models(json& request)
{
	return teach_listing(*this, "get_global_models", &VisionProgram::teach_get_lists, request);
}
