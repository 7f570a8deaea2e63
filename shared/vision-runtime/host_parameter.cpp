/*
 * Compiles HostParameter once for each listed class, matching the header's extern declarations.
 */
#include "host_parameter_impl.h"

#define VISION_HOST_PARAMETER_INSTANCE(T) template class HostParameter<T>;
VISION_HOST_PARAMETER_CLASSES(VISION_HOST_PARAMETER_INSTANCE)
