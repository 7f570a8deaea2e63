// Raising the library's exception from inside the library.
#ifndef HALCON_STANDIN_ERROR_H
#define HALCON_STANDIN_ERROR_H

#include <string>

#include "halconcpp/HException.h"

namespace HalconCpp::detail {

[[noreturn]] void raise(const char* proc, const std::string& message, Hlong code);

} // namespace HalconCpp::detail

#endif
