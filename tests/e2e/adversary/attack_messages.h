// The texts attackers send: commands that quote what they were sent, text
// that fails to parse, commands with large parameters and replies, and
// costly shapes of JSON.
#pragma once

#include <cstddef>
#include <string>

namespace adversary {

// Longest text message the server takes to parse (a longer one is refused
// unparsed).
constexpr std::size_t kMostBytes = 32000000;

// A message, and a part of the reply it gets by which its sender tells
// that reply from the others (every reply goes to every client).
struct Message {
	std::string text;
	std::string reply;
};

// The message, with the reply to a refused one (the parse error's id).
Message refused(Message message);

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
// "ROI" for the function "Blobs": one region of runs runs, each a pixel
// of the 640 x 480 image.
Message region(std::size_t runs);
// "document" merging a string of bytes letters into the function "Blobs"'s
// document: the reply holds the whole document.
Message documentMerge(std::size_t bytes);

// Values costly to parse and hold, as the parameter of a command not in
// the table named name (answered quoting the name unless refused).
Message emptyObjects(const std::string &name, std::size_t count); // count {} in an array
Message manyKeys(const std::string &name, std::size_t count);	  // count keys in one object
Message deepNesting(const std::string &name);			  // 511 levels of arrays around numbers
Message longString(const std::string &name, std::size_t bytes);	  // one string of bytes letters
Message shortStrings(const std::string &name, std::size_t count); // count "" in an array
Message numbers(const std::string &name, std::size_t bytes);	  // 0,0,... in an array, bytes long

} // namespace adversary
