// What must hold for any client text the server classified, in the fuzz
// targets: every reply is valid JSON in valid UTF-8 (a JSON value comes
// back whole through the reply text once the escape table is undone), and
// the log line stays bounded. A failed check aborts.
#ifndef TESTS_VISION_SHELL_MESSAGE_CHECKS_H
#define TESTS_VISION_SHELL_MESSAGE_CHECKS_H

#include <cstdlib>
#include <string>

#include "client_text.h"
#include "undo_escape_table.h"
#include "websocket_messages.h"

inline void check_classified(const std::string& text, const TextMessage& message)
{
	switch (message.kind) {
	case TextMessage::Kind::unparseable: {
		nlohmann::json reply = nlohmann::json::parse(parse_error_reply(message.error));
		if (reply["meta"]["errorId"] != parse_error_id)
			abort();
		break;
	}
	case TextMessage::Kind::refused: {
		nlohmann::json reply = nlohmann::json::parse(refusal_reply(message.error));
		if (reply["meta"]["errorId"] != parse_error_id || message.error.empty())
			abort();
		break;
	}
	case TextMessage::Kind::json: {
		nlohmann::json reply = {{"param", message.value}};
		if (nlohmann::json::parse(undo_escape_table(reply_text(reply))) != reply)
			abort();
		break;
	}
	default:
		break;
	}
	if (quote_client_text(text).size() > quoted_client_bytes + 32)
		abort();
}

#endif
