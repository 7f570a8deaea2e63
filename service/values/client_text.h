// What a client sent, as the runtime's replies and log lines quote it: never
// at its own size (a command name or a token may be megabytes long, and a
// reply goes to every client), but its start, marked as cut with its full
// length.
#ifndef VISION_VALUES_CLIENT_TEXT_H
#define VISION_VALUES_CLIENT_TEXT_H

#include <cstddef>
#include <string>

// Most bytes of a client's text (a command or function name, a bad token, a
// value) that a reply or a log line quotes.
constexpr std::size_t quoted_client_bytes = 256;
// Most bytes of an error text in a reply, whatever it quotes: texts built
// elsewhere may hold a client's text that no one cut.
constexpr std::size_t error_text_bytes = 512;

// text cut to at most most bytes at a character boundary, followed by
// " ... [N bytes]" (N its full length) when it was longer.
std::string cut_text(const std::string& text, std::size_t most);
// The same for the start of a text of length bytes.
std::string cut_text(const std::string& start, std::size_t most, std::size_t length);

// A client's text as a reply or a log line may quote it.
inline std::string quote_client_text(const std::string& text)
{
	return cut_text(text, quoted_client_bytes);
}

#endif
