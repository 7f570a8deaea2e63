// Binary messages from the configuration tool. No upload is announced by
// any command yet, so every one is answered as unexpected.
#include <iostream>

#include "command_answer.h"
#include "command_errors.h"
#include "vision_program.h"

using nlohmann::json;

void VisionProgram::binary_interpreter(std::string data)
{
	try {
		std::clog << "binary_interpreter; expectation: " << to_string(binary_transfer) << std::endl;
		json_signal(json{{"meta", error_meta("<binary>", 0, command_error::unexpected_binary,
						     "unexpected binary data received", 0)}});
	} catch (...) {
		std::clog << "binary_interpreter: " << describe_exception(std::current_exception()) << std::endl;
	}
	(void)data;
}
