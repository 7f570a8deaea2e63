// The parameters that present values as they store them.
#include "parameter_impl.h"

template class Parameter<double, double>;
