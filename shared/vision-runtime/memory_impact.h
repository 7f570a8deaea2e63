// The byte range a parameter or a bank occupies in a block.
#ifndef VISION_MEMORY_IMPACT_H
#define VISION_MEMORY_IMPACT_H

#include <cstddef>

struct memory_impact {
	size_t offset;
	size_t size;

	size_t end() const { return offset + size; }
};

#endif
