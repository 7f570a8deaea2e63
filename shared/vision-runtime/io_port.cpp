#include "io_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

void IOPort::write_element0(Parametric& parameter, const void* value, size_t size)
{
	const unsigned n = parameter.count();
	const size_t element = n ? parameter.extent().size / n : 0;
	std::vector<char> scratch(std::max(size, element) + 1, 0);
	std::memcpy(scratch.data(), value, size);
	parameter.set(scratch.data(), 0, 1);
}
