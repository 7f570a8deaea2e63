/*
 * Compiles ModelParameter once for each listed class, matching the header's extern declarations.
 */
#include "model_parameter_impl.h"

#define VISION_MODEL_PARAMETER_INSTANCE(T) template class ModelParameter<T>;
VISION_MODEL_PARAMETER_CLASSES(VISION_MODEL_PARAMETER_INSTANCE)
