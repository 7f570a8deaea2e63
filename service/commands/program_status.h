// The program status object that status metas carry: {"program":
// {"name", "status": "loaded"}} for a loaded program, with detail also
// "path" and "version" and, beside "program", "functions" (the brief JSON
// of every function in run order); {"program": {"status": "none loaded"}}
// without a description.
#ifndef VISION_COMMANDS_PROGRAM_STATUS_H
#define VISION_COMMANDS_PROGRAM_STATUS_H

#include <nlohmann/json.hpp>

class VisionProgram;

nlohmann::json program_status_json(const VisionProgram& program, bool detail);

#endif
