// The parameters that present values as they store them.
#include "parameter_impl.h"

#define VISION_PARAMETER_INSTANCE(T, U) template class Parameter<T, U>;
VISION_VALUE_PARAMETER_CLASSES(VISION_PARAMETER_INSTANCE)
