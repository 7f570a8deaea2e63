// The texts attackers send: commands that quote what they were sent, text
// that fails to parse, and the costliest shapes of JSON within the server's
// bounds (512 levels, max_message_values values and keys, max_text_message
// bytes).
#pragma once

#include <cstddef>
#include <string>

namespace adversary {

// Longest message the server takes (a text longer than max_text_message is
// refused unparsed).
constexpr std::size_t kMostBytes = 32000000;

// A message, and a part of the reply it gets by which its sender tells
// that reply from the others (every reply goes to every client).
struct Message {
	std::string text;
	std::string reply;
};

// A command not in the table, its name nameBytes long.
Message unknownCommand(std::size_t nameBytes);
// A command whose name is no string (an array holding one of bytes
// letters): it fails, quoted.
Message failedCommand(std::size_t bytes);
// "open_image" for JPEG images of a quality out of range.
Message badJpegQuality();
// A number of digits digits, beyond any double: a parse error.
Message hugeNumber(std::size_t digits);
// A string of bytes letters that never ends: a parse error quoting it.
Message unterminatedString(std::size_t bytes);
// "get_pixel_values" for points points: a reply of a few bytes each,
// quoting nothing.
Message pixelValues(std::size_t points);

// Values as costly to parse and hold as the bounds allow, as the
// parameter of a command not in the table named name.
Message emptyObjects(const std::string &name); // as many {} in an array as the bound allows
// count {} in an array (refused past the bound of values)
Message emptyObjects(const std::string &name, std::size_t count);
Message manyKeys(const std::string &name);     // half as many keys in one object
Message deepNesting(const std::string &name);  // 512 levels of arrays around numbers
Message longString(const std::string &name);   // one string of the longest text
Message shortStrings(const std::string &name); // as many "" in an array as the bound allows

} // namespace adversary
