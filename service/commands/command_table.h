// The commands a configuration tool may send, in the order the interpreter
// looks them up, with the handler of each. A command whose handler is not
// there yet is answered as a command not in the table (77117).
//
// Adding a command: declare its handler in VisionProgram as
//   nlohmann::json ws_<name>(nlohmann::json& request);
// (it takes the request, may change it, and returns the complete reply,
// turning its expected failures into error replies itself), define it
// beside the other commands, and put &VisionProgram::ws_<name> in its row
// of command_table.cpp.
#ifndef VISION_COMMANDS_COMMAND_TABLE_H
#define VISION_COMMANDS_COMMAND_TABLE_H

#include <string>

#include <nlohmann/json.hpp>

class VisionProgram;

using CommandHandler = nlohmann::json (VisionProgram::*)(nlohmann::json& request);

// How a command answers an exception of the procedure engine that its
// handler lets through: the engine-error meta with this id and the text
// "caught exception during " + context + ": " + category + " " + message.
struct EngineErrorReply {
	unsigned error_id; // 0: the command has no such reply
	const char* context;
};

struct CommandEntry {
	const char* name;
	CommandHandler handler; // null: not built yet
	EngineErrorReply engine_error;
};

// The row of a command, or null when it is not in the table.
const CommandEntry* find_command(const std::string& name);

#endif
