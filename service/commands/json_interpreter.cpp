// The websocket command interpreter: controls from the server, commands
// from the configuration tool.
#include <iostream>
#include <memory>

#include "client_text.h"
#include "command_answer.h"
#include "command_errors.h"
#include "command_hold.h"
#include "command_table.h"
#include "image_processing_mem.h"
#include "message_kind.h"
#include "value_release.h"
#include "vision_program.h"

using nlohmann::json;

namespace {

// Host blocks of offline websocket mode: as large as the camera's buffers.
constexpr size_t offline_input_size = 6291456;
constexpr size_t offline_output_size = 16384;

ipsm_acq_config_versioned offline_acq_config()
{
	ipsm_acq_config_versioned config{};
	config.v100.version = 100;
	config.v100.multiCapture = 1;
	config.v100.imageWidth = 1280;
	config.v100.imageHeight = 1024;
	config.v100.imageWidthMax = 1280;
	config.v100.imageHeightMax = 1024;
	return config;
}

void log_inactive(const json& message)
{
	std::clog << "we are not in WS mode but got JSON: "
		  << quote_client_text(message.dump(-1, ' ', false, json::error_handler_t::replace)) << std::endl;
}

// The first client arrived. Taken under the program's lock: a delivering
// image run may be renewing the host blocks meanwhile.
void start_websocket_mode(VisionProgram& program, const json& meta)
{
	std::unique_lock<std::mutex> lock = program.wait_until_idle();
	if (program.wsmem->active)
		return;
	bool offline = meta.at("offline").get<bool>();
	if (offline) {
		auto mem = std::make_unique<ImageProcessingMem>();
		mem->allocate(offline_input_size, offline_output_size, offline_acq_config());
		mem->index_input(1792, 2048, 4, 1024);
		program.wsmem = std::move(mem);
	}
	program.wsmem->active = true;
	program.offline = offline;
}

// The last client left. A pending image request or upload has nobody to
// go to any more.
void stop_websocket_mode(VisionProgram& program)
{
	std::unique_lock<std::mutex> lock = program.wait_until_idle();
	program.image_request = false;
	program.binary_transfer = BinaryTransfer::none;
	if (program.keep_wsmem || program.keep_buffer)
		return;
	program.wsmem = std::make_unique<ImageProcessingMem>();
}

void run_control(VisionProgram& program, const json& meta)
{
	const std::string control = meta.at("control").get<std::string>();
	if (control == "start websocket mode")
		start_websocket_mode(program, meta);
	else if (control == "stop websocket mode")
		stop_websocket_mode(program);
	else
		std::clog << "unknown control: " << quote_client_text(control) << std::endl;
}

void run_command(VisionProgram& program, json& message)
{
	// The name as replies and log lines show it: a name longer than a quote
	// is no command, and every reply goes to every client.
	const json& name = message["meta"]["command"];
	const std::string sent = name.is_string() ? name.get<std::string>()
						  : name.dump(-1, ' ', false, json::error_handler_t::replace);
	const std::string command = quote_client_text(sent);
	const std::unique_ptr<CommandHold> hold = hold_for_command(program, command);
	if (!hold)
		return;
	// Read under the lock: a delivering run may renew the host blocks.
	if (!program.wsmem->active) {
		log_inactive(message);
		return;
	}
	hold->claim();
	const CommandEntry* entry = find_command(command);
	json reply;
	if (!name.is_string())
		reply = failed_command_reply(
			program, command,
			std::make_exception_ptr(std::invalid_argument("/meta/command is not a string")));
	else if (!entry || !entry->handler)
		reply = unknown_command_reply(program, command);
	else
		reply = answer_command(program, command, entry->engine_error,
				       [&] { return (program.*(entry->handler))(message); });
	program.json_signal(reply);
	release_later(std::move(reply));
}

} // namespace

void VisionProgram::json_interpreter(json message)
{
	// Nothing may leave towards the server's event loop: the commands
	// answer their own failures; what is left (a control without its
	// members, a reply that cannot be sent) is logged.
	try {
		switch (classify_message(message)) {
		case MessageKind::control:
			run_control(*this, message["meta"]);
			break;
		case MessageKind::command:
			run_command(*this, message);
			break;
		case MessageKind::other: {
			std::unique_lock<std::mutex> lock = wait_until_idle();
			if (!wsmem->active)
				log_inactive(message);
			break;
		}
		}
	} catch (...) {
		std::clog << "json_interpreter: " << describe_exception(std::current_exception()) << std::endl;
	}
	// The next command need not wait for a request of megabytes to go.
	release_later(std::move(message));
}
