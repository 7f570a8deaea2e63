#include "host_parameter_impl.h"

template class HostParameter<camera_long>;
