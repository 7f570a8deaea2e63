/*
 * Judges messages by content alone: text is parsed to JSON and compared with the command sent,
 * binary data is told apart by its leading bytes. classify_reply() takes the parsed reply and
 * treats one without an object "meta" as none of the command's business.
 */
#include "reply_kind.h"

using nlohmann::json;

std::string undo_escape_table(const std::string& text)
{
	std::string out;
	out.reserve(text.size());
	for (std::size_t i = 0; i < text.size(); i++) {
		out += text[i];
		// Skipping the second of a pair turns four backslashes into two; a single one stays.
		if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\')
			i++;
	}
	return out;
}

json parse_reply_text(const std::string& text)
{
	// The undone form goes first because the raw text may parse too, but wrongly: \\n would become
	// a backslash and an n, not a line break.
	json reply = json::parse(undo_escape_table(text), nullptr, false);
	if (reply.is_discarded())
		reply = json::parse(text, nullptr, false);
	return reply;
}

namespace {

bool is_error(const json& meta)
{
	auto error = meta.find("error");
	return error != meta.end() && ((error->is_number() && *error != 0) || *error == true);
}

} // namespace

ReplyKind classify_reply(const json& reply, const std::string& command)
{
	if (!reply.is_object())
		return ReplyKind::other;
	auto meta = reply.find("meta");
	if (meta == reply.end() || !meta->is_object())
		return ReplyKind::other;

	auto name = meta->find("command");
	if (name == meta->end()) {
		// only the answer to text the server could not parse names no
		// command, and that text was ours
		return is_error(*meta) && meta->contains("errorId") ? ReplyKind::failed : ReplyKind::other;
	}
	if (!name->is_string())
		return ReplyKind::other;
	if (*name != command && !(*name == "<binary>" && is_error(*meta)))
		return ReplyKind::other;
	if (is_error(*meta))
		return ReplyKind::failed;
	auto active = meta->find("active");
	if (active != meta->end() && active->is_number() && *active != 0)
		return ReplyKind::progress;
	return ReplyKind::done;
}

ImageFormat image_format(const std::string& data)
{
	if (data.size() >= 2 && data[0] == 'B' && data[1] == 'M')
		return ImageFormat::bmp;
	// Where char is signed, 0xFF reads as -1 and would not equal 0xFF without the casts.
	if (data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
	    static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF)
		return ImageFormat::jpeg;
	return ImageFormat::unknown;
}

const char* image_extension(ImageFormat format)
{
	switch (format) {
	case ImageFormat::bmp:
		return "bmp";
	case ImageFormat::jpeg:
		return "jpg";
	default:
		return "bin";
	}
}
