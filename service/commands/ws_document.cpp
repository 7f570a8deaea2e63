// "document": the JSON document (SUI.json) that a function keeps for the
// configuration tool, read whole or in part, merged into or patched.
#include "command_errors.h"
#include "document_edit.h"
#include "vf_errors.h"
#include "vision_function.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

json VisionProgram::document_op(VisionFunction* function, const json& request)
{
	// What one request may cost is bounded, reading included: a stored
	// document past the bounds (an older version's) is not sent.
	DocumentWork work;
	json document = function->read_sui(document_bound::text_bytes, document_bound::depth);
	const DocumentSize size = check_document(document, work);
	const json& param = request.at("param");
	if (param.contains("subset"))
		return document.at(json::json_pointer(param["subset"].get<std::string>()));
	if (param.contains("merge")) {
		document = bounded_merge(std::move(document), param["merge"], work);
		function->write_sui(document);
		return document;
	}
	if (param.contains("patch")) {
		document = bounded_patch(std::move(document), size, param["patch"], work);
		function->write_sui(document);
		return document;
	}
	return document;
}

json VisionProgram::ws_document(json& request)
{
	const std::string command = "document";
	const json param = request.contains("param") ? request["param"] : json();
	json result;
	try {
		const Selection selection = select_functions(param);
		if (!selection.selected)
			return error_reply(*this, command, command_error::selection_required, "VF selection required!");
		if (!functions.empty())
			result = document_op(selection.function, request);
	} catch (const VFMissing& e) {
		return error_reply(*this, command, command_error::invalid_selection,
				   std::string("invalid function selection: ") + e.what());
	} catch (const std::length_error& e) {
		// a bound: the document, its file and every client's copy stay as they were
		return error_reply(*this, command, command_error::document, e.what());
	} catch (const DocumentEditError& e) {
		return error_reply(*this, command, command_error::document, e.what());
	} catch (const json::out_of_range& e) {
		return error_reply(*this, command, command_error::document, std::string("out of range: ") + e.what());
	} catch (const json::type_error& e) {
		return error_reply(*this, command, command_error::document, std::string("type error: ") + e.what());
	} catch (const json::parse_error& e) {
		return error_reply(*this, command, command_error::document, std::string("parse error: ") + e.what());
	} catch (const json::exception& e) {
		return error_reply(*this, command, command_error::document, std::string("json error: ") + e.what());
	}
	return {{"meta", reply_meta(command, 0, false)}, {"param", std::move(result)}};
}
