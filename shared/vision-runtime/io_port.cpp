/*
 * Hands a port's default to a parameter whose elements may be wider than the default.
 */
#include "io_port.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

void IOPort::write_element0(Parametric& parameter, const void* value, size_t size)
{
	const unsigned n = parameter.count();
	// A one-byte default for four-byte elements gets five scratch bytes: the value, then zeros. A
	// parameter with no elements counts as size 0, which avoids dividing by zero.
	const size_t element = n ? parameter.extent().size / n : 0;
	const size_t scratch_size = std::max(size, element);
	// Keeps the extra byte added below from wrapping the size to 0.
	if (scratch_size == SIZE_MAX)
		throw std::length_error("IOPort::apply_default(): element of " + parameter.name() + " too large");
	std::vector<char> scratch(scratch_size + 1, 0);
	std::memcpy(scratch.data(), value, size);
	parameter.set(scratch.data(), 0, 1);
}
