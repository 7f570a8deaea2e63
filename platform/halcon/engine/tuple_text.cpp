/*
 * Reads control tuples strictly, one element of the exact type or an exception, and converts
 * between tuples and plain strings.
 */
#include "tuple_text.h"

#include <stdexcept>

namespace hdevengine_standin {

std::string single_text(const HalconCpp::HTuple& value)
{
	// Length is tested first, so an empty tuple throws before value[0] is touched.
	if (value.Length() != 1 || value[0].Type() != HalconCpp::eElemString)
		throw std::invalid_argument("expected one text, got " + tuple_text(value));
	return value[0].S().Str();
}

long single_integer(const HalconCpp::HTuple& value)
{
	// Nothing is converted: a real 3.0 is refused too.
	if (value.Length() != 1 || value[0].Type() != HalconCpp::eElemLong)
		throw std::invalid_argument("expected one integer, got " + tuple_text(value));
	return value[0].L();
}

std::string tuple_text(const HalconCpp::HTuple& value)
{
	return value.ToString().Str();
}

HalconCpp::HTuple text_tuple(const std::vector<std::string>& texts)
{
	HalconCpp::HTuple out;
	// Order and duplicates are kept.
	for (const auto& t : texts)
		out.Append(HalconCpp::HTuple(t));
	return out;
}

} // namespace hdevengine_standin
