// A large client message made from a short recipe, for the fuzz target:
// each byte of the recipe picks the next step (a scalar, an array or object
// of one element repeated, a run of nesting) or a count, so a few bytes
// make megabytes of any shape. A recipe that runs out reads zeros.
#ifndef TESTS_VISION_SHELL_MESSAGE_RECIPE_H
#define TESTS_VISION_SHELL_MESSAGE_RECIPE_H

#include <cstddef>
#include <cstdint>
#include <string>

class MessageRecipe {
public:
	// Steps, as the recipe's bytes name them (modulo their count).
	enum Step : uint8_t { empty_object, empty_array, number, string, literal, array, object, nesting, steps };

	// Longest message made: long enough that a parse in the square of the
	// length shows, short enough to leave the fuzzer most of its time for
	// other inputs.
	static constexpr std::size_t most_bytes = 256 * 1024;

	MessageRecipe(const uint8_t* data, std::size_t size) : next_(data), end_(data + size) {}

	// A command whose parameter the recipe makes.
	std::string message() { return R"({"meta":{"command":"get_state"},"param":)" + value(0) + "}"; }

private:
	unsigned byte() { return next_ < end_ ? *next_++ : 0; }

	// Up to some sixteen million; the size limit ends it sooner.
	std::size_t count()
	{
		const std::size_t low = byte();
		const std::size_t high = byte();
		return 1 + (low | high << 8) * (1 + byte());
	}

	static bool room(const std::string& out, const std::string& more) { return out.size() + more.size() + 8 <= most_bytes; }

	std::string value(int depth)
	{
		// Past a few levels only scalars, so the recipe's own recursion
		// stays shallow; nesting makes the deep texts.
		const unsigned step = byte() % (depth < 6 ? steps : array);
		switch (step) {
		case empty_object:
			return "{}";
		case empty_array:
			return "[]";
		case number: {
			static const char* const numbers[] = {"0", "-1", "2.5e-3", "18446744073709551615",
							      "-9223372036854775808", "1e308", "1e999"};
			const unsigned pick = byte() % 8;
			if (pick < 7)
				return numbers[pick];
			return repeated("1", "0", "", count()); // beyond any integer
		}
		case string: {
			static const char* const pieces[] = {"a", "\\u00e9", "\xc3\xa9", "\\\"", "\\n", "\\ud83d\\ude00", "\x7f"};
			const char* piece = pieces[byte() % 7];
			return repeated("\"", piece, "\"", count());
		}
		case literal: {
			static const char* const literals[] = {"true", "false", "null"};
			return literals[byte() % 3];
		}
		case array:
			return members("[", value(depth + 1), "]", false, false);
		case object: {
			const bool same_key = byte() & 1;
			return members("{", value(depth + 1), "}", true, same_key);
		}
		default: { // nesting, across the depth bound
			const std::size_t levels = byte() * 3;
			const bool objects = byte() & 1;
			const std::string inner = value(depth + 1);
			std::string out;
			for (std::size_t i = 0; i < levels && room(out, inner); i++)
				out += objects ? R"({"a":)" : "[";
			const std::size_t opened = out.size() / (objects ? 5 : 1);
			out += inner;
			for (std::size_t i = 0; i < opened; i++)
				out += objects ? "}" : "]";
			return out;
		}
		}
	}

	// head, then the piece up to times times as far as the size allows,
	// then tail.
	static std::string repeated(const char* head, const std::string& piece, const char* tail, std::size_t times)
	{
		std::string out = head;
		for (std::size_t i = 0; i < times && room(out, piece); i++)
			out += piece;
		return out + tail;
	}

	// An array or object of count copies of element; object members are
	// keyed by their number or all by the same key.
	std::string members(const char* open, const std::string& element, const char* close, bool keyed, bool same_key)
	{
		const std::size_t times = count();
		std::string out = open;
		for (std::size_t i = 0; i < times && room(out, element); i++) {
			if (i)
				out += ',';
			if (keyed)
				out += "\"" + (same_key ? std::string("k") : std::to_string(i)) + "\":";
			out += element;
		}
		return out + close;
	}

	const uint8_t* next_;
	const uint8_t* end_;
};

#endif
