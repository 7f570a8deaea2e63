#include "client_line_filter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "client_log.h"
#include "client_text.h"

namespace {

// Set while the calling thread writes what was counted before (CountedLines).
thread_local bool counted_before = false;

void write_all(const char* bytes, std::size_t size)
{
	while (size > 0) {
		const ssize_t n = ::write(STDERR_FILENO, bytes, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return; // nowhere to write: the line is lost, as with stdio
		bytes += n;
		size -= std::size_t(n);
	}
}

// The line in the making on one thread: its first bytes, and how long it
// is. Plain data, so that it outlives every destructor that still logs at
// exit. A line of the program's own that fills it goes out in parts.
struct Line {
	char text[ClientLog::longest_line];
	std::size_t kept;
	std::size_t length;
};
thread_local Line line;

// Unbuffered: every byte comes to xsputn or overflow on the writing thread,
// which keeps its line apart from the other threads'.
class LineFilter : public std::streambuf {
protected:
	int_type overflow(int_type c) override
	{
		if (traits_type::eq_int_type(c, traits_type::eof()))
			return traits_type::not_eof(c);
		const char byte = traits_type::to_char_type(c);
		put(&byte, 1);
		return c;
	}

	std::streamsize xsputn(const char* bytes, std::streamsize count) override
	{
		put(bytes, std::size_t(count));
		return count;
	}

private:
	static void put(const char* bytes, std::size_t count)
	{
		if (counted_before) {
			write_all(bytes, count);
			return;
		}
		while (count > 0) {
			const char* end = static_cast<const char*>(std::memchr(bytes, '\n', count));
			const std::size_t part = end ? std::size_t(end - bytes) : count;
			add(bytes, part);
			if (!end)
				return;
			end_line();
			bytes += part + 1;
			count -= part + 1;
		}
	}

	static void add(const char* bytes, std::size_t count)
	{
		const bool client = ClientLines::current() != nullptr;
		line.length += count;
		while (count > 0) {
			if (line.kept == sizeof line.text) {
				if (client)
					return; // beyond the room only counted
				write_all(line.text, line.kept); // the program's own: in parts
				line.kept = 0;
			}
			const std::size_t taken = std::min(sizeof line.text - line.kept, count);
			std::memcpy(line.text + line.kept, bytes, taken);
			line.kept += taken;
			bytes += taken;
			count -= taken;
		}
	}

	static void end_line()
	{
		std::string text(line.text, line.kept);
		const std::size_t length = line.length;
		line.kept = 0;
		line.length = 0;
		if (ClientLines* client = ClientLines::current()) {
			if (!client->take(text))
				return;
			if (length > text.size())
				text = cut_text(text, ClientLog::longest_line - 32, length);
		}
		text += '\n';
		write_all(text.data(), text.size());
	}
};

} // namespace

void filter_client_lines()
{
	// Never destroyed: the streams are used until the process ends.
	static LineFilter* const filter = [] {
		auto* made = new LineFilter;
		std::clog.rdbuf(made);
		std::cerr.rdbuf(made);
		return made;
	}();
	(void)filter;
}

CountedLines::CountedLines() : previous_(counted_before)
{
	counted_before = true;
}

CountedLines::~CountedLines()
{
	counted_before = previous_;
}
