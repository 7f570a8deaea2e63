// The integer-stored parameters presented as numbers.
#include "parameter_impl.h"

#define VISION_PARAMETER_INSTANCE(T, U) template class Parameter<T, U>;
VISION_NUMERIC_PARAMETER_CLASSES(VISION_PARAMETER_INSTANCE)
