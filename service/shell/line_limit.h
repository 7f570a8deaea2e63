// Bounds the log lines of one source: up to burst lines in each period are
// written, and no speaker (a client address) writes more than its share of
// them; the lines beyond are only counted, by kind, and the counts are read
// out as one line, so a source that repeats itself costs the log a few
// lines and a sum instead of one line per repeat.
#ifndef VISION_SHELL_LINE_LIMIT_H
#define VISION_SHELL_LINE_LIMIT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

class LineLimit {
public:
	using clock = std::chrono::steady_clock;

	// Kinds counted apart; lines of further kinds are counted together.
	static constexpr std::size_t max_kinds = 8;
	// A kind is known by its first bytes (a client's text may be in it).
	static constexpr std::size_t kind_bytes = 48;

	// A speaker's share is burst unless given.
	LineLimit(unsigned burst, clock::duration period);
	LineLimit(unsigned burst, unsigned share, clock::duration period);

	// Whether a line of this kind may be written now; if not, it is
	// counted. A period starts with the first line after the last one
	// ended. Lines without a speaker are one speaker's, "".
	bool take(const std::string& kind, clock::time_point now = clock::now());
	bool take(const std::string& kind, const std::string& speaker, clock::time_point now);

	// The lines counted and not written since the last read-out.
	std::uint64_t withheld() const { return withheld_; }
	// When the period in which the last line was taken ends.
	clock::time_point period_end() const { return start_ + period_; }
	// "N (kind 1: n1, kind 2: n2)", most frequent kinds first, and the
	// counts start again; "" when nothing was withheld.
	std::string read_out();

private:
	const unsigned burst_;
	const unsigned share_;
	const clock::duration period_;
	clock::time_point start_;
	bool started_ = false;
	unsigned written_ = 0; // in the period from start_
	// Lines written in the period by each speaker; no more entries than
	// burst, as only a written line makes one.
	std::map<std::string, unsigned> spoken_;
	std::uint64_t withheld_ = 0;
	std::map<std::string, std::uint64_t> kinds_;
	std::uint64_t other_ = 0; // of kinds beyond max_kinds
};

// The kind of a log line, taken from its text: the words it starts with,
// so that lines differing only in the numbers, names and quotes in them
// are one kind. What comes before the first word that starts with a letter
// (a time stamp, also one like 2026-12-17T11:07:20Z, a number, brackets) is
// skipped; the kind then runs up to the first digit,
// quote, colon, bracket, brace, control character or byte outside ASCII,
// at most kind_bytes long, without trailing blanks and punctuation.
// "[12:00:01] parse error on input \"{x\"" is "parse error on input";
// "Connection refused: 12 handshakes" is "Connection refused". A text
// without such words is "unnamed".
std::string line_kind(std::string_view text);

#endif
