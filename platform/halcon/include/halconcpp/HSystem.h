// Process-wide settings of the library.
#ifndef HALCONCPP_HSYSTEM_H
#define HALCONCPP_HSYSTEM_H

#include "halconcpp/HTuple.h"

namespace HalconCpp {

// "clip_region" ("true"/"false"): recorded only; regions are never clipped
// and may have negative coordinates. "neighborhood" (4 or 8): connectivity
// of the region foreground in Connection (default 8). Other names throw
// H_ERR_VALUE.
void SetSystem(const HTuple& name, const HTuple& value);
HTuple GetSystem(const HTuple& name);

} // namespace HalconCpp

#endif
