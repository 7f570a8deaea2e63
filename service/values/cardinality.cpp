#include "cardinality.h"

#include <string>

// The missing blank before "but got" is the message as the tools know it.
Cardinality::Cardinality(unsigned lower, unsigned upper, unsigned actual)
	: std::runtime_error("Cardinality Error! expected >= " + std::to_string(lower) +
			     " && <= " + std::to_string(upper) + "but got " + std::to_string(actual))
{
}
