// The text side of the websocket protocol as the server handles it: what a
// client's text message asks for, the parse-error reply, and the form in
// which JSON replies go out.
#ifndef VISION_SHELL_WEBSOCKET_MESSAGES_H
#define VISION_SHELL_WEBSOCKET_MESSAGES_H

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

// Error id of the reply to a text message that is not JSON, or that is
// refused for its size or depth.
constexpr unsigned parse_error_id = 77733;
// Deepest nesting of arrays and objects a client message may have. No
// command comes near it; deeper values would exhaust the stack wherever
// they are copied or written out.
constexpr int max_message_depth = 512;
// Most values (numbers, strings, booleans, nulls, arrays, objects) and
// object keys a client message may hold, each counting one. Commands hold
// tens to thousands; the values of a message at the bound take at the most
// about 5 MB (fifty thousand empty objects; bench/shell measures it), and
// the program's copy of them as long to make and free as a reply to a
// cheap command may wait for one client's message (a few tenths of a
// second in a sanitized build).
constexpr std::size_t max_message_values = 50000;
// Longest text message parsed: the commands' longest are far shorter, and
// a text's values take up to about three times its length while parsed
// (the parser's own copy of the longest string, the value made of it, the
// program's copy). Binary messages (uploads) may be as long as any message.
constexpr std::size_t max_text_message = 8 * 1000 * 1000;

struct TextMessage {
	enum class Kind {
		json,		// for the program: value holds it
		close_request,	// "shutdown" or "requestClose": close every session
		dropped,	// any other control: nothing happens
		unparseable,	// not JSON: error holds the parser's text
		refused,	// longer than max_text_message, or JSON nested deeper
				// than max_message_depth or holding more than
				// max_message_values: error says which
	};
	Kind kind = Kind::dropped;
	nlohmann::json value;
	std::string error;
};

// Parses a client's text message and tells what it asks for, in time
// proportional to its length. Never throws for any input.
TextMessage classify_text_message(const std::string& text);

// The reply to an unparseable message: {"meta":{"error":1,"errorId":77733,
// "errorString":error}} as compact JSON, not passed through the escape
// table. Bytes of error that are not UTF-8 become U+FFFD. The parser's text
// quotes the bad token whole (a number may be megabytes long): it is cut as
// a quote of the client's text.
std::string parse_error_reply(const std::string& error);

// The reply to a refused message: the same with the errorString
// "message refused: " + reason.
std::string refusal_reply(const std::string& reason);

// A JSON reply as it goes out: compact, non-ASCII characters as they are
// (invalid UTF-8 replaced by U+FFFD), then through the escape table.
std::string reply_text(const nlohmann::json& value);

// The escape table of outgoing replies, applied in order, each replacing
// every occurrence: backslash -> two backslashes, line feed -> "\n",
// carriage return -> "\r", tab -> "\t" (backslash and letter).
std::string escape_string(std::string text);

#endif
