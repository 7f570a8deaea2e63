// Client text messages through the server's parsing and replies: nothing
// may throw, every reply must be valid JSON in valid UTF-8, and the log
// line stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "undo_escape_table.h"
#include "websocket_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::string text(reinterpret_cast<const char*>(data), size);
	TextMessage message = classify_text_message(text);
	switch (message.kind) {
	case TextMessage::Kind::unparseable: {
		nlohmann::json reply = nlohmann::json::parse(parse_error_reply(message.error));
		if (reply["meta"]["errorId"] != parse_error_id)
			abort();
		break;
	}
	case TextMessage::Kind::json: {
		// A reply carrying the request comes back whole once the client
		// undoes the escape table.
		nlohmann::json reply = {{"param", message.value}};
		if (nlohmann::json::parse(undo_escape_table(reply_text(reply))) != reply)
			abort();
		break;
	}
	default:
		break;
	}
	if (text_for_log(text).size() > max_logged_text + 32)
		abort();
	return 0;
}
