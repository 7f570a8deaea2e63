// Checks of the byte ranges that descriptions declare. Vision programs are
// uploaded, so their descriptions are outside input: a count, a text length
// or an offset that is negative or leaves 32 bits would place a parameter
// outside its block (the camera computes these ranges in 32 bits). Each
// check refuses with std::runtime_error naming the variable.
#ifndef VISION_BYTE_RANGE_H
#define VISION_BYTE_RANGE_H

#include <cstdint>
#include <string>

#include <pugixml.hpp>

// An element count: 0 and above.
uint32_t checked_count(const std::string& variable, int64_t count);
// An OCTET[n] length: n of 1 and above (room for the terminating NUL).
uint32_t checked_octet_length(const std::string& variable, int64_t length);
// count elements of element_size bytes from offset: the byte size and the
// end must stay within 32 bits. Answers the byte size.
uint32_t checked_range(const std::string& variable, uint64_t offset, uint64_t count,
		       uint64_t element_size);
// The Offset attribute, read as the XML library's unsigned conversion does
// (decimal or "0x" hexadecimal, a negative number 0), refused beyond 32
// bits instead of saturating; absent: fallback.
uint32_t read_offset(const pugi::xml_node& variable_node, const std::string& variable,
		     uint64_t fallback);
// The NumberElements attribute (absent: 1), decimal or "0x" hexadecimal;
// a negative count or one beyond 32 bits is refused, not clamped.
uint32_t read_count(const pugi::xml_node& variable_node, const std::string& variable);

#endif
