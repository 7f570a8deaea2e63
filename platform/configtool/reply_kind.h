// What the client makes of a message from the vision runtime: the JSON of a
// text reply, whether it ends the command that was sent, and the format of
// a binary image.
#ifndef PLATFORM_CONFIGTOOL_REPLY_KIND_H
#define PLATFORM_CONFIGTOOL_REPLY_KIND_H

#include <string>

#include <nlohmann/json.hpp>

// The runtime doubles every backslash of its compact JSON replies; every
// pair becomes one again.
std::string undo_escape_table(const std::string& text);

// The JSON of a text message: the runtime's replies with their escape
// table undone, its plain replies (the one to unparsable text) as they
// are. Discarded (is_discarded()) when the text is no JSON at all.
nlohmann::json parse_reply_text(const std::string& text);

enum class ReplyKind {
	other,		// not about the command sent (another client's, a log)
	progress,	// "active" 1: waiting for the program, or an image on its way
	done,		// the command's reply
	failed,		// the command's error reply
};

// How a reply relates to the command sent (its meta "command"): the
// runtime answers with the command's name and "active" 0 when done, with
// "active" 1 while it waits or delivers, with "error" 1 on failure; an
// unexpected upload is answered as command "<binary>", text that is not
// JSON with an error meta naming no command.
ReplyKind classify_reply(const nlohmann::json& reply, const std::string& command);

enum class ImageFormat { unknown, bmp, jpeg };

// The format of a binary message by its first bytes.
ImageFormat image_format(const std::string& data);

// File name extension of a format ("bmp", "jpg", "bin").
const char* image_extension(ImageFormat format);

#endif
