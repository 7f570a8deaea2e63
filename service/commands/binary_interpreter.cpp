// Binary messages from the configuration tool: the upload that the last
// "open_image" announced. An upload holds the program like a command (so
// no image run works on the input block it fills) and needs the host
// blocks. An image is taken online too: with a transfer announced it is
// the image the tool works on. A diagnosis package replaces the program
// the camera runs, so it is taken offline only.
#include <iostream>

#include "binary_upload.h"
#include "command_answer.h"
#include "command_errors.h"
#include "command_hold.h"
#include "vision_program.h"
#include "websocket_binding.h"

using nlohmann::json;

namespace {

constexpr const char* upload_command = "open_image";

json run_upload(VisionProgram& program, const std::string& data)
{
	if (!program.offline && program.binary_transfer != BinaryTransfer::bmp)
		return error_reply(program, upload_command, command_error::online_mode,
				   "cannot manipulate vision programs in online mode!");
	if (!wsmem_has_input(program))
		return no_input_reply(program, upload_command);
	if (program.binary_transfer == BinaryTransfer::bmp)
		return upload_bmp(program, data);
	return upload_package(program, data);
}

void hold_and_upload(VisionProgram& program, const std::string& data)
{
	const std::unique_ptr<CommandHold> hold = hold_for_command(program, upload_command);
	if (!hold)
		return;
	hold->claim();
	json reply;
	try {
		reply = run_upload(program, data);
	} catch (...) {
		reply = failed_command_reply(program, upload_command, std::current_exception());
	}
	program.json_signal(reply);
}

} // namespace

void VisionProgram::binary_interpreter(std::string data)
{
	// Nothing may leave towards the server's event loop.
	try {
		std::clog << "binary_interpreter; expectation: " << to_string(binary_transfer) << std::endl;
		if (binary_transfer == BinaryTransfer::none) {
			json_signal(json{{"meta", error_meta("<binary>", 0, command_error::unexpected_binary,
							     "unexpected binary data received", 0)}});
			return;
		}
		std::clog << " received binary data, a string of " << data.size() << " bytes." << std::endl;
		hold_and_upload(*this, data);
	} catch (...) {
		std::clog << "binary_interpreter: " << describe_exception(std::current_exception()) << std::endl;
	}
}
