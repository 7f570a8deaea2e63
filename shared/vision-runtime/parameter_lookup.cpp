// The integer-stored parameters presented as texts.
#include "parameter_impl.h"

#define VISION_PARAMETER_INSTANCE(T, U) template class Parameter<T, U>;
VISION_LOOKUP_PARAMETER_CLASSES(VISION_PARAMETER_INSTANCE)
