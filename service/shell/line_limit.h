// Bounds the log lines of one source: up to burst lines in each period are
// written, the lines beyond them are only counted, by kind, and the counts
// are read out as one line, so a source that repeats itself costs the log
// a few lines and a sum instead of one line per repeat.
#ifndef VISION_SHELL_LINE_LIMIT_H
#define VISION_SHELL_LINE_LIMIT_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class LineLimit {
public:
	using clock = std::chrono::steady_clock;

	// Kinds counted apart; lines of further kinds are counted together.
	static constexpr std::size_t max_kinds = 8;
	// A kind is known by its first bytes (a line's text may serve as its
	// kind, and a client's text may be in it).
	static constexpr std::size_t kind_bytes = 48;

	LineLimit(unsigned burst, clock::duration period);

	// Whether a line of this kind may be written now; if not, it is
	// counted. A period starts with the first line after the last one
	// ended.
	bool take(const std::string& kind, clock::time_point now = clock::now());

	// The lines counted and not written since the last read-out.
	std::uint64_t withheld() const { return withheld_; }
	// When the period in which the last line was taken ends.
	clock::time_point period_end() const { return start_ + period_; }
	// "N (n1 \"kind 1\", n2 \"kind 2\")", most frequent kinds first, and
	// the counts start again; "" when nothing was withheld.
	std::string read_out();

private:
	const unsigned burst_;
	const clock::duration period_;
	clock::time_point start_;
	bool started_ = false;
	unsigned written_ = 0; // in the period from start_
	std::uint64_t withheld_ = 0;
	std::map<std::string, std::uint64_t> kinds_;
	std::uint64_t other_ = 0; // of kinds beyond max_kinds
};

#endif
