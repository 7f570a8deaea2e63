/*
 * Combines byte ranges into one covering range, either freely or by appending with an overlap
 * check.
 */
#include "memory_impact.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

memory_impact merge(const memory_impact& a, const memory_impact& b)
{
	const size_t offset = std::min(a.offset, b.offset);
	return {offset, std::max(a.end(), b.end()) - offset};
}

memory_impact& operator<<=(memory_impact& a, const memory_impact& b)
{
	// Must precede the overlap test, which would refuse most equal offsets: {0, 4} and {0, 8} give
	// {0, 12}.
	if (a.offset == b.offset) {
		a.size += b.size;
		return a;
	}
	// Ends are exclusive, so touching ranges pass: {0, 4} and {4, 4} give {0, 8}. Gaps are covered
	// too.
	if (a.offset < b.end() && b.offset < a.end())
		throw std::logic_error("overlapping memory_impact instances passed to << !");
	a = merge(a, b);
	return a;
}

std::ostream& operator<<(std::ostream& os, const memory_impact& m)
{
	return os << "#{memory_impact: " << m.size << " bytes: #" << m.offset << " - #" << m.end()
		  << "}";
}
