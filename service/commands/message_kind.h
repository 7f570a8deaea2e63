// What a JSON message from the websocket server asks of the program.
#ifndef VISION_COMMANDS_MESSAGE_KIND_H
#define VISION_COMMANDS_MESSAGE_KIND_H

#include <nlohmann/json.hpp>

enum class MessageKind {
	control, // an object whose object "meta" holds "control"
	command, // else an object whose object "meta" holds "command"
	other,   // anything else
};

MessageKind classify_message(const nlohmann::json& message);

#endif
