// JSON text read into a value within bounds of nesting and size, in time
// proportional to the text whatever its shape.
#ifndef VISION_SHELL_BOUNDED_JSON_H
#define VISION_SHELL_BOUNDED_JSON_H

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

struct JsonBounds {
	int depth;		// deepest nesting of arrays and objects
	std::size_t values;	// values of every kind and object keys, in all
};

// Thrown for text that is JSON as far as it was read, but passed a bound
// there; reason names the bound ("nesting deeper than 512 levels").
struct JsonOutOfBounds {
	std::string reason;
};

// The value nlohmann::json::parse makes of text, and its exceptions for
// text that is not JSON; JsonOutOfBounds as soon as the text nests deeper
// or holds more than bounds allow, before any more of it is read.
nlohmann::json parse_within(const std::string& text, const JsonBounds& bounds);

#endif
