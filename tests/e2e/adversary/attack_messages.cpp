#include "attack_messages.h"

#include "websocket_messages.h"

namespace adversary {

namespace {

const char *const kParseError = R"("errorId":77733)";

// Values and keys a message may hold; the command around the parameter
// takes six (the object, "meta", its object, "command", the name,
// "param").
constexpr std::size_t kMostValues = max_message_values - 6;

// The reply a text gets: refused unparsed when too long.
std::string replyOf(const std::string &text, const std::string &reply)
{
	return text.size() > max_text_message ? kParseError : reply;
}

// head, then count copies of item joined by separator, then tail.
std::string repeated(const std::string &head, const std::string &item, const char *separator, std::size_t count,
		     const std::string &tail)
{
	std::string text;
	text.reserve(head.size() + count * (item.size() + 1) + tail.size());
	text += head;
	for (std::size_t i = 0; i < count; ++i) {
		if (i)
			text += separator;
		text += item;
	}
	return text + tail;
}

Message command(const std::string &name, const std::string &param)
{
	return { R"({"meta":{"command":")" + name + R"("},"param":)" + param + "}", "'" + name + "'" };
}

} // namespace

Message unknownCommand(std::size_t nameBytes)
{
	const std::string text = R"({"meta":{"command":")" + std::string(nameBytes, 'u') + R"("}})";
	return { text, replyOf(text, R"("errorId":77117)") };
}

Message failedCommand(std::size_t bytes)
{
	return { R"({"meta":{"command":[")" + std::string(bytes, 'f') + R"("]}})", R"("errorId":77118)" };
}

Message badJpegQuality()
{
	return { R"({"meta":{"command":"open_image"},"param":{"type":"jpg","quality":1000}})", "open_image" };
}

Message hugeNumber(std::size_t digits)
{
	return { std::string(digits, '9'), kParseError };
}

Message unterminatedString(std::size_t bytes)
{
	return { R"({"meta":")" + std::string(bytes, 's'), kParseError };
}

Message pixelValues(std::size_t points)
{
	const std::string zeros = repeated("[", "0", ",", points, "]");
	return { R"({"meta":{"command":"get_pixel_values"},"param":{"x":)" + zeros + R"(,"y":)" + zeros + "}}",
		 "get_pixel_values" };
}

Message emptyObjects(const std::string &name)
{
	return emptyObjects(name, kMostValues - 1);
}

Message emptyObjects(const std::string &name, std::size_t count)
{
	Message message = command(name, repeated("[", "{}", ",", count, "]"));
	if (count + 1 > kMostValues)
		message.reply = kParseError;
	return message;
}

Message manyKeys(const std::string &name)
{
	std::string keys = "{";
	for (std::size_t i = 0; i < (kMostValues - 1) / 2; ++i)
		keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
	return command(name, keys + "}");
}

Message deepNesting(const std::string &name)
{
	constexpr std::size_t levels = 511; // the command's object is the first
	return command(name, std::string(levels, '[') + repeated("", "0", ",", kMostValues - levels, "") +
				     std::string(levels, ']'));
}

Message longString(const std::string &name)
{
	return command(name, "\"" + std::string(max_text_message - 64 - name.size(), 'a') + "\"");
}

Message shortStrings(const std::string &name)
{
	return command(name, repeated("[", R"("")", ",", kMostValues - 1, "]"));
}

} // namespace adversary
