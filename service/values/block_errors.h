// Exceptions about memory blocks and diagnosis images. They have no standard
// base: they are thrown by value and recognised by their type alone.
#ifndef VISION_BLOCK_ERRORS_H
#define VISION_BLOCK_ERRORS_H

#include <cstdint>

// A block does not fit the memory given for it.
struct SizeMismatch {
	SizeMismatch(uint32_t required, uint32_t available)
		: required(required), available(available) {}

	uint32_t required;
	uint32_t available;
};

// A diagnosis image holds more pixel bytes than the image section.
struct ImageSize {
	ImageSize(uint32_t image_bytes, uint32_t capacity)
		: image_bytes(image_bytes), capacity(capacity) {}

	uint32_t image_bytes;
	uint32_t capacity;
};

// Reading a diagnosis image failed.
struct ReadFailure {
};

// A diagnosis image file does not exist.
struct FileMissing {
};

#endif
