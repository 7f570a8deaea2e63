// What a bank hands each of its parameters in a placement pass: the block,
// the running byte cursor that every parameter advances past itself, and
// the bank that places. One Placement serves a whole pass; its cursor starts
// at 0.
#ifndef VISION_PLACEMENT_H
#define VISION_PLACEMENT_H

#include <cstddef>

class ParameterBank;

struct Placement {
	char* base;			// the bank's block; null while it has none
	size_t* cursor;
	const ParameterBank* bank;
};

#endif
