// The byte range a parameter or a bank occupies in a block.
#ifndef VISION_MEMORY_IMPACT_H
#define VISION_MEMORY_IMPACT_H

#include <cstddef>
#include <iosfwd>

struct memory_impact {
	size_t offset;
	size_t size;

	size_t end() const { return offset + size; }
};

// The smallest range that covers both.
memory_impact merge(const memory_impact& a, const memory_impact& b);

// Appends b to a: a range at a's own offset is counted as laid out after
// what a covers (a grows by b's size); a disjoint range is merged; a range
// that shares bytes with a is refused (std::logic_error).
memory_impact& operator<<=(memory_impact& a, const memory_impact& b);

// "#{memory_impact: N bytes: #O - #E}"
std::ostream& operator<<(std::ostream& os, const memory_impact& m);

#endif
