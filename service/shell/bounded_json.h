// JSON text read into a value within bounds of nesting and of the memory the
// value takes, in time proportional to the text whatever its shape; and
// values freed without recursion.
#ifndef VISION_SHELL_BOUNDED_JSON_H
#define VISION_SHELL_BOUNDED_JSON_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

struct JsonBounds {
	int depth;		// deepest nesting of arrays and objects
	std::size_t value_bytes; // most heap the value may take while built
	// Longest string (its bytes between the quotes, as sent) and number
	// token: the library's reader holds a token twice while it reads it,
	// each copy growing by doubling, before the value sees any of it.
	std::size_t string_bytes = SIZE_MAX;
	std::size_t number_bytes = SIZE_MAX;
};

// Thrown for text that is JSON as far as it was read, but passed a bound
// there; reason names the bound ("nesting deeper than 512 levels", "value
// would take more than 1000 bytes").
struct JsonOutOfBounds {
	std::string reason;
};

// The value nlohmann::json::parse makes of text, and its exceptions for
// text that is not JSON; JsonOutOfBounds before any of it is read when it
// holds a string or number token longer than bounds allow ("a string
// longer than 10 bytes", "a number longer than 10 characters"), and as
// soon as the text nests deeper than bounds.depth, or before the value
// would take more heap than bounds.value_bytes at any moment of its making.
//
// What the value takes is reckoned from the sizes of the library's types
// and the allocator's rounding, never less than the heap holds for it:
// - every allocation: its size plus a size word, rounded up to the
//   allocator's alignment, at least four words (whole pages once it is
//   large enough to be mapped on its own);
// - a string value: the string object, and its characters (capacity + 1)
//   when they do not fit in the object itself;
// - an array: the vector object, and its element buffer (capacity x the
//   size of a json), which doubles when full: while it moves, the old and
//   the new buffer are both counted;
// - an object: the map object, and per member a tree node (four words and
//   the key-value pair) and the key's characters as for strings;
// - numbers, booleans and null: their place in the array buffer or map
//   node only.
nlohmann::json parse_within(const std::string& text, const JsonBounds& bounds);

// Frees the value one container at a time, holding no more than the path
// to the container being emptied: no recursion however deep the value, no
// copy of a long array's elements (which the library's own destructor
// makes). Meant for a thread other than the one that must stay responsive.
void dismantle(nlohmann::json&& value);

#endif
