/*
 * Turns C and C++ strings into HString text: null becomes empty, and text ends at the first zero
 * byte.
 */
#include "halconcpp/HString.h"

namespace HalconCpp {

HString::HString(const char* text) : s_(text ? text : "")
{
}

HString::HString(const char* bytes, std::size_t max)
{
	std::size_t n = 0;
	while (bytes && n < max && bytes[n] != '\0')
		n++;
	s_.assign(bytes ? bytes : "", n);
}

HString::HString(const std::string& text) : s_(text.c_str())
{
}

} // namespace HalconCpp
