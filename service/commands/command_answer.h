// Runs one command's handler and turns what escapes it into a reply, so
// that nothing a handler throws reaches the server's event loop.
#ifndef VISION_COMMANDS_COMMAND_ANSWER_H
#define VISION_COMMANDS_COMMAND_ANSWER_H

#include <exception>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "command_table.h"

class VisionProgram;

// The reply to a command that is not in the table (or not built yet), with
// its log line.
nlohmann::json unknown_command_reply(const VisionProgram& program, const std::string& command);

// The handler's reply; for an exception of the procedure engine, the
// command's engine-error reply when it has one; for anything else that
// escapes, failed_command_reply.
nlohmann::json answer_command(const VisionProgram& program, const std::string& command,
			      const EngineErrorReply& engine_error, const std::function<nlohmann::json()>& handler);

// The reply for what escaped a command or an upload: logged, and answered
// with command_failed, "command failed: " and a description of it.
nlohmann::json failed_command_reply(const VisionProgram& program, const std::string& command,
				    std::exception_ptr failure);

// A text for any exception the runtime throws, standard or not.
std::string describe_exception(std::exception_ptr failure);

#endif
