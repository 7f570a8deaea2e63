// Small readers of control tuples used by the engine's own checks.
#pragma once

#include "HalconCpp.h"

#include <string>
#include <vector>

namespace hdevengine_standin {

// The one text of a one-element tuple; std::invalid_argument otherwise.
std::string single_text(const HalconCpp::HTuple& value);
// The one integer of a one-element tuple; std::invalid_argument otherwise.
long single_integer(const HalconCpp::HTuple& value);
// Text form for log lines.
std::string tuple_text(const HalconCpp::HTuple& value);
HalconCpp::HTuple text_tuple(const std::vector<std::string>& texts);

} // namespace hdevengine_standin
