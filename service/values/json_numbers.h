// Integers read from JSON values as the camera reads them: integers keep
// their low bits, reals convert as integer_from_double does, booleans read
// as 0 or 1; any other value raises the JSON library's type error 302
// ("type must be number, but is ...").
#ifndef VISION_JSON_NUMBERS_H
#define VISION_JSON_NUMBERS_H

#include <cstdint>

#include <nlohmann/json.hpp>

#include "integer_conversion.h"

template <class T>
T json_integer(const nlohmann::json& j)
{
	using value_t = nlohmann::json::value_t;
	switch (j.type()) {
	case value_t::number_unsigned:
		return static_cast<T>(j.get<uint64_t>());
	case value_t::number_float:
		return integer_from_double<T>(j.get<double>());
	case value_t::boolean:
		return static_cast<T>(j.get<bool>() ? 1 : 0);
	default:
		return static_cast<T>(j.get<int64_t>());
	}
}

// A JSON integer as a tuple element of the camera's image library.
inline HalconCpp::Hlong json_halcon_integer(const nlohmann::json& j)
{
	return halcon_integer(json_integer<int64_t>(j));
}

#endif
