/*
 * Sorts a client's text into a kind the server acts on, and builds the texts that go back. A
 * message must pass the length check and then the bounded parse before its "meta" is looked at;
 * either failure comes back as a kind with an error text, from which the caller has a reply made.
 * Calls share only the escape table and its character set, both constant once built.
 */
#include "websocket_messages.h"

#include <array>
#include <utility>

#include <boost/algorithm/string/replace.hpp>

#include "bounded_json.h"
#include "client_text.h"

using nlohmann::json;

namespace {

std::string dump(const json& value)
{
	// The default handler would throw on invalid UTF-8.
	return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

const std::array<std::pair<const char*, const char*>, 4>& escape_table()
{
	// Backslash comes first: later, it would double the backslashes the other entries insert.
	static const std::array<std::pair<const char*, const char*>, 4> table = {{
		{"\\", "\\\\"},
		{"\n", "\\n"},
		{"\r", "\\r"},
		{"\t", "\\t"},
	}};
	return table;
}

// The characters the table replaces, for one scan of a text.
const std::string& escaped_characters()
{
	static const std::string characters = [] {
		std::string found;
		for (const auto& entry : escape_table())
			found += entry.first;
		return found;
	}();
	return characters;
}

} // namespace

TextMessage classify_text_message(const std::string& text)
{
	TextMessage message;
	if (text.size() > max_text_message) {
		message.kind = TextMessage::Kind::refused;
		message.error = "longer than " + std::to_string(max_text_message) + " bytes";
		return message;
	}
	try {
		// A text of 1000000 bytes may take 4194304 + 20 * 1000000 = 24194304 bytes; from about 2.3
		// million bytes on, the fixed bound applies.
		message.value = parse_within(text, {max_message_depth, message_value_bytes_allowed(text.size()),
						    max_message_string, max_message_number});
	} catch (const json::exception& e) {
		// Syntax errors, and numbers too large for a double.
		message.kind = TextMessage::Kind::unparseable;
		message.error = e.what();
		return message;
	} catch (const JsonOutOfBounds& e) {
		message.kind = TextMessage::Kind::refused;
		message.error = e.reason;
		return message;
	}

	const json& value = message.value;
	if (value.is_object()) {
		auto meta = value.find("meta");
		if (meta != value.end() && meta->is_object() && meta->contains("control")) {
			const json& control = (*meta)["control"];
			// A control that is not a string, such as 5, is dropped.
			bool closes = control.is_string() &&
				      (control == "shutdown" || control == "requestClose");
			message.kind = closes ? TextMessage::Kind::close_request : TextMessage::Kind::dropped;
			// control refers into this value, so it is cleared only after the last use.
			message.value = nullptr;
			return message;
		}
	}
	message.kind = TextMessage::Kind::json;
	return message;
}

std::string parse_error_reply(const std::string& error)
{
	json reply = {{"meta", {{"error", 1}, {"errorId", parse_error_id}, {"errorString", quote_client_text(error)}}}};
	return dump(reply);
}

std::string refusal_reply(const std::string& reason)
{
	return parse_error_reply("message refused: " + reason);
}

std::string reply_text(const json& value)
{
	// A line feed inside a string leaves dump as backslash and n, and the table then doubles that
	// backslash.
	return escape_string(dump(value));
}

std::string escape_string(std::string text)
{
	// a reply of megabytes mostly holds none of them: one scan, not one
	// for each
	if (text.find_first_of(escaped_characters()) == std::string::npos)
		return text;
	for (const auto& [found, replacement] : escape_table())
		boost::algorithm::replace_all(text, found, replacement);
	return text;
}
