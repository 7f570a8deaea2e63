#include "model_parameter_impl.h"

template class ModelParameter<camera_long>;
template class ModelParameter<double>;
