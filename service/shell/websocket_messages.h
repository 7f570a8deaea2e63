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
// Longest text message parsed, the longest message the protocol allows.
constexpr std::size_t max_text_message = 32 * 1000 * 1000;
// Most heap the value of a client message may take while it is made
// (bounded_json.h tells how it is reckoned). "get_pixel_values" for a
// million points, {"x":[...],"y":[...]}, takes some 42 MiB at its peak
// (16 bytes a number, the second array's buffer doubling last); a region
// of 200000 runs about 25. Messages are parsed one at a time and the
// program holds one value: with four clients' messages in the making
// (UploadShare) the manager's peak stays within some 150 MB.
constexpr std::size_t max_message_value_bytes = 48 * 1024 * 1024;
// Longest string token (as sent, between its quotes) and number token a
// message may hold: the parser holds a token twice while reading it, each
// copy doubling as it grows, some six times its length at the moment it
// ends. No command takes a longer string than the function document's
// bound (4 MiB) nor a number of more than a few dozen characters.
constexpr std::size_t max_message_string = 8 * 1024 * 1024;
constexpr std::size_t max_message_number = 4096;
// Besides that bound, a value may take at the most this many bytes per
// byte of its text, plus max_message_stretch: numbers and points take up
// to 19 (a point "[1,2]," is 6 bytes of text for 80 bytes of heap and 16
// to 32 of place in the outer array), while "{}," takes 80 to 96 from 3
// bytes, "\"\"," 64 to 80. So a text of cheap tokens that blow up is
// refused long before it reaches the bound, while texts of numbers, points
// and runs are taken up to it; a short text may take up to the stretch
// whatever its shape.
constexpr std::size_t max_message_value_per_text_byte = 20;
constexpr std::size_t max_message_stretch = 4 * 1024 * 1024;

// The most heap the value of a text of text_bytes bytes may take.
constexpr std::size_t message_value_bytes_allowed(std::size_t text_bytes)
{
	const std::size_t stretched = max_message_stretch + max_message_value_per_text_byte * text_bytes;
	return stretched < max_message_value_bytes ? stretched : max_message_value_bytes;
}

struct TextMessage {
	enum class Kind {
		json,		// for the program: value holds it
		close_request,	// "shutdown" or "requestClose": close every session
		dropped,	// any other control: nothing happens
		unparseable,	// not JSON: error holds the parser's text
		refused,	// longer than max_text_message, holding a token
				// longer than max_message_string or
				// max_message_number, or JSON nested deeper than
				// max_message_depth or whose value would take more
				// than message_value_bytes_allowed: error says which
	};
	Kind kind = Kind::dropped;
	nlohmann::json value;
	std::string error;
};

// Parses a client's text message and tells what it asks for, in time
// proportional to its length. Never throws for any input. The value of a
// message refused or not JSON is freed before it returns, on the caller's
// thread; dismantle (bounded_json.h) frees a taken one elsewhere.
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
