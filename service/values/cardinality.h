// A number of model values outside the bounds a model parameter allows.
#ifndef VISION_CARDINALITY_H
#define VISION_CARDINALITY_H

#include <stdexcept>

class Cardinality : public std::runtime_error {
public:
	Cardinality(unsigned lower, unsigned upper, unsigned actual);
};

#endif
