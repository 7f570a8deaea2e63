/*
 * Builds two host parameters that differ only in name, each starting with its own empty model
 * list.
 */
#include "vf_data_params.h"

std::shared_ptr<HostParameter<VFModels>> make_widget_data_param()
{
	return std::make_shared<HostParameter<VFModels>>("SerializedWidgetDataOut", VFModels());
}

std::shared_ptr<HostParameter<VFModels>> make_vf_data_param()
{
	return std::make_shared<HostParameter<VFModels>>("SerializedVisionFunctionDataOut", VFModels());
}
