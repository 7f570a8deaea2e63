// The host parameters through which a vision function's procedures hand
// back new model lists: their serialized internal models and their
// serialized teaching (widget) models.
#ifndef VISION_VF_DATA_PARAMS_H
#define VISION_VF_DATA_PARAMS_H

#include <memory>

#include "host_parameter.h"

// "SerializedWidgetDataOut", holding a new empty list.
std::shared_ptr<HostParameter<VFModels>> make_widget_data_param();

// "SerializedVisionFunctionDataOut", holding a new empty list.
std::shared_ptr<HostParameter<VFModels>> make_vf_data_param();

#endif
