/*
 * Builds the status in stages: a fixed answer when the program has no meta, else name and status,
 * and with detail also path, version and one brief entry per function.
 */
#include "program_status.h"

#include "vision_function.h"
#include "vision_program.h"

using nlohmann::json;

json program_status_json(const VisionProgram& program, bool detail)
{
	if (!program.meta)
		return {{"program", {{"status", "none loaded"}}}};
	json status = {{"program", {{"name", program.meta->name}, {"status", "loaded"}}}};
	if (!detail)
		return status;
	status["program"]["path"] = program.meta->directory;
	status["program"]["version"] = program.meta->version;
	json functions = json::array();
	for (const auto& entry : program.functions)
		functions.push_back(entry.second->brief_json(true));
	status["functions"] = std::move(functions);
	return status;
}
