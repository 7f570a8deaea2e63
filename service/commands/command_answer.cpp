/*
 * Builds the error replies for commands and uploads, and turns a caught exception into text for
 * them. answer_command passes the handler's reply through; an engine exception may get the
 * command's own error id, and the rest goes to failed_command_reply. That one logs and answers
 * with the text from describe_exception, which finds the exception's type by rethrowing it.
 */
#include "command_answer.h"

#include <iostream>

#include <HDevEngineCpp.h>
#include <HalconCpp.h>

#include "block_errors.h"
#include "client_text.h"
#include "command_errors.h"
#include "runtime_version.h"
#include "vision_function.h"
#include "vision_program.h"

using nlohmann::json;

namespace {

// No "VSM" and no "errorSource", as the configuration tool knows it.
json engine_error_meta(const VisionProgram& program, const std::string& command, uint32_t error_id,
		       const std::string& text)
{
	return {{"command", command},
		{"active", 0},
		{"offline", program.offline},
		{"version", runtime_version},
		{"error", 1},
		{"errorId", error_id},
		{"errorString", cut_text(text, error_text_bytes)}};
}

} // namespace

json unknown_command_reply(const VisionProgram& program, const std::string& command)
{
	std::clog << "unknown /meta/command " << command << std::endl;
	return {{"meta", program.error_meta(command, 0, command_error::unknown_command,
					    "unknown /meta/command: '" + command + "'", 0)}};
}

json answer_command(const VisionProgram& program, const std::string& command, const EngineErrorReply& engine_error,
		    const std::function<json()>& handler)
{
	try {
		return handler();
	} catch (const HDevEngineCpp::HDevEngineException& e) {
		// An error_id of 0 means the command has no engine-error reply of its own, so the engine's
		// exception is answered like any other failure.
		if (engine_error.error_id == 0)
			return failed_command_reply(program, command, std::current_exception());
		std::string text = std::string("caught exception during ") + engine_error.context + ": " +
				   e.CategoryText() + " " + e.Message();
		return {{"meta", engine_error_meta(program, command, engine_error.error_id, text)}};
	} catch (...) {
		// std::current_exception() refers to the caught exception only while this handler runs, so
		// it has to be taken here.
		return failed_command_reply(program, command, std::current_exception());
	}
}

json failed_command_reply(const VisionProgram& program, const std::string& command, std::exception_ptr failure)
{
	// What escaped may quote what the client sent.
	const std::string text = cut_text(describe_exception(failure), error_text_bytes);
	// The text was cut before this point, so a long quote from the client fills neither the log
	// nor the reply.
	std::clog << "command " << command << " failed: " << text << std::endl;
	return {{"meta", program.error_meta(command, 0, command_error::command_failed, "command failed: " + text, 0)}};
}

std::string describe_exception(std::exception_ptr failure)
{
	try {
		// The pointer must not be null, as rethrowing a null one is undefined; the callers here
		// pass std::current_exception() from inside a catch block.
		std::rethrow_exception(failure);
	} catch (const std::exception& e) {
		// Handlers are tried in order, so a type derived from std::exception ends here with its
		// what() and needs no handler below.
		return e.what();
	} catch (const HDevEngineCpp::HDevEngineException& e) {
		return std::string(e.CategoryText()) + " " + e.Message();
	} catch (const HalconCpp::HException& e) {
		return std::string(e.ProcName().Text()) + ": " + e.ErrorMessage().Text();
	} catch (const VisionFunction::NoROI& e) {
		return "function " + std::to_string(e.number) + " has no region of interest";
	} catch (const VisionProgram::NoVF&) {
		return "no vision function";
	} catch (const VisionProgram::NotCompatible& e) {
		return "not compatible with camera model " + std::to_string(e.camera_model) + " (function " +
		       std::to_string(e.function) + ")";
	} catch (const VisionProgram::BusyVP&) {
		return "vision program busy";
	} catch (const SizeMismatch& e) {
		// A mismatch of 5000 required and 4096 available reads "size mismatch: 5000 bytes
		// required, 4096 available".
		return "size mismatch: " + std::to_string(e.required) + " bytes required, " +
		       std::to_string(e.available) + " available";
	} catch (const ImageSize& e) {
		// Uploads word this failure themselves in read_image; this text serves an ImageSize that
		// escapes elsewhere.
		return "image of " + std::to_string(e.image_bytes) + " bytes, room for " +
		       std::to_string(e.capacity);
	} catch (const ReadFailure&) {
		return "read failure";
	} catch (const FileMissing&) {
		return "file missing";
	} catch (...) {
		// Has to stay last: it gives a text to types not named above, so a new exception type is
		// still answered, only without its details.
		return "an exception of unknown type";
	}
}
