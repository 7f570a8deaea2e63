// Names that procedures may not take: the operator commands and the
// commands of the safe interpreter, which bodies reach by the same names.
#pragma once

#include <string>

namespace hdevengine_standin {

bool reserved_command_name(const std::string& name);

} // namespace hdevengine_standin
