/*
 * Validates the counts, lengths and offsets that variable descriptions declare and narrows them to
 * 32 bits. Inputs arrive in 64 bits, so a value that is too large is still visible when it is
 * compared. Each check either returns the narrowed value or leaves through refuse, which throws
 * with the variable's name. The functions keep no state.
 */
#include "byte_range.h"

#include <stdexcept>

namespace {

[[noreturn]] void refuse(const std::string& variable, const std::string& what)
{
	throw std::runtime_error("variable " + variable + ": " + what);
}

} // namespace

uint32_t checked_count(const std::string& variable, int64_t count)
{
	if (count < 0)
		refuse(variable, "element count " + std::to_string(count) + " is negative");
	if (count > UINT32_MAX)
		refuse(variable, "element count " + std::to_string(count) + " lies beyond 32 bits");
	return static_cast<uint32_t>(count);
}

uint32_t checked_octet_length(const std::string& variable, int64_t length)
{
	if (length < 1)
		refuse(variable, "OCTET length " + std::to_string(length) + " is below 1");
	if (length > UINT32_MAX)
		refuse(variable, "OCTET length " + std::to_string(length) + " lies beyond 32 bits");
	return static_cast<uint32_t>(length);
}

uint32_t checked_range(const std::string& variable, uint64_t offset, uint64_t count,
		       uint64_t element_size)
{
	if (offset > UINT32_MAX)
		refuse(variable, "offset " + std::to_string(offset) + " lies beyond 32 bits");
	// Dividing instead of multiplying keeps the test itself from overflowing. With 8-byte elements
	// the limit is 536870911, so 536870912 elements are refused. A zero element size skips the
	// division and gives size 0.
	if (element_size != 0 && count > UINT32_MAX / element_size)
		refuse(variable, std::to_string(count) + " elements of " + std::to_string(element_size) +
					 " bytes exceed 32 bits");
	const uint64_t size = count * element_size;
	// Both terms fit 32 bits by now, so the 64-bit sum cannot wrap. Offset 4294967290 with 5 bytes
	// passes, with 6 bytes it is refused.
	if (offset + size > UINT32_MAX)
		refuse(variable, std::to_string(size) + " bytes at offset " + std::to_string(offset) +
					 " end beyond 32 bits");
	return static_cast<uint32_t>(size);
}

uint32_t read_offset(const pugi::xml_node& variable_node, const std::string& variable,
		     uint64_t fallback)
{
	const pugi::xml_attribute a = variable_node.attribute("Offset");
	const uint64_t offset = a ? a.as_ullong() : fallback;
	// The fallback passes the same test as a declared offset. For a declared one the message
	// quotes the attribute's own text, because the converted number may have saturated.
	if (offset > UINT32_MAX)
		refuse(variable, "offset " + (a ? std::string(a.value()) : std::to_string(offset)) +
					 " lies beyond 32 bits");
	return static_cast<uint32_t>(offset);
}

uint32_t read_count(const pugi::xml_node& variable_node, const std::string& variable)
{
	return checked_count(variable, variable_node.attribute("NumberElements").as_llong(1));
}
