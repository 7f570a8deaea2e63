#include "attack_messages.h"

namespace adversary {

namespace {

const char *const kParseError = R"("errorId":77733)";

// The reply a text gets: refused unparsed when too long.
std::string replyOf(const std::string &text, const std::string &reply)
{
	return text.size() > kMostBytes ? kParseError : reply;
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

Message command(const std::string &name, const std::string &param, const std::string &reply)
{
	const std::string text = R"({"meta":{"command":")" + name + R"("},"param":)" + param + "}";
	return { text, replyOf(text, reply) };
}

Message unknown(const std::string &name, const std::string &param)
{
	return command(name, param, "'" + name + "'");
}

std::string joined(std::size_t count, std::size_t (*item)(std::size_t))
{
	std::string text = "[";
	for (std::size_t i = 0; i < count; ++i)
		text += (i ? "," : "") + std::to_string(item(i));
	return text + "]";
}

} // namespace

Message refused(Message message)
{
	message.reply = kParseError;
	return message;
}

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
	return command("get_pixel_values", R"({"x":)" + zeros + R"(,"y":)" + zeros + "}", "get_pixel_values");
}

Message region(std::size_t runs)
{
	// runs of one pixel, row after row: 640 x 480 of them at most, then
	// again from the top
	const std::string y = joined(runs, [](std::size_t i) { return i % 480; });
	const std::string x = joined(runs, [](std::size_t i) { return (i / 480) % 640; });
	return command("ROI",
		       R"({"function":"Blobs","ROI":[[{"type":"region","format":"region_rle","operation":"add","y":)" +
			       y + R"(,"x1":)" + x + R"(,"x2":)" + x + "}]]}",
		       R"("command":"ROI")");
}

Message documentMerge(std::size_t bytes)
{
	return command("document",
		       R"({"function":"Blobs","merge":{"page":")" + std::string(bytes, 'd') + R"("}})",
		       R"("command":"document")");
}

Message emptyObjects(const std::string &name, std::size_t count)
{
	return unknown(name, repeated("[", "{}", ",", count, "]"));
}

Message manyKeys(const std::string &name, std::size_t count)
{
	std::string keys = "{";
	for (std::size_t i = 0; i < count; ++i)
		keys += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
	return unknown(name, keys + "}");
}

Message deepNesting(const std::string &name)
{
	constexpr std::size_t levels = 511; // the command's object is the first
	return unknown(name, std::string(levels, '[') + repeated("", "0", ",", 40000, "") + std::string(levels, ']'));
}

Message longString(const std::string &name, std::size_t bytes)
{
	return unknown(name, "\"" + std::string(bytes, 'a') + "\"");
}

Message shortStrings(const std::string &name, std::size_t count)
{
	return unknown(name, repeated("[", R"("")", ",", count, "]"));
}

Message numbers(const std::string &name, std::size_t bytes)
{
	return unknown(name, repeated("[", "0", ",", bytes / 2, "]"));
}

} // namespace adversary
