// Integers read from JSON values.
//
// json_integer reads them as the camera reads a parameter's stored values:
// integers keep their low bits, reals convert as integer_from_double does,
// booleans read as 0 or 1; any other value raises the JSON library's type
// error 302 ("type must be number, but is ...").
//
// json_field reads a field of a client's request: a value that does not fit
// the field (an integer outside its range, a real whose truncation is) is
// bad input and raises the JSON library's out-of-range error 406, which
// names the field; a value that fits reads as json_integer reads it.
#ifndef VISION_JSON_NUMBERS_H
#define VISION_JSON_NUMBERS_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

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

// Whether json_integer<T> reads j without losing its value: an integer
// inside T's range, a real whose truncation toward zero is, a boolean. Any
// other kind of value counts as fitting: json_integer refuses it.
template <class T>
bool json_integer_fits(const nlohmann::json& j)
{
	// reals convert through 32 bits (integer_from_double): no wider T
	static_assert(std::is_integral<T>::value && sizeof(T) <= 4, "integer field of at most 32 bits");
	using value_t = nlohmann::json::value_t;
	using limits = std::numeric_limits<T>;
	switch (j.type()) {
	case value_t::number_unsigned:
		return j.get<uint64_t>() <= static_cast<uint64_t>(limits::max());
	case value_t::number_integer: {
		const int64_t v = j.get<int64_t>();
		if (v < 0)
			return limits::is_signed && v >= static_cast<int64_t>(limits::min());
		return static_cast<uint64_t>(v) <= static_cast<uint64_t>(limits::max());
	}
	case value_t::number_float: {
		// T's range as reals: [min, 2^digits), exact for every T
		const double v = std::trunc(j.get<double>());
		const double end = std::ldexp(1.0, limits::digits);
		return v >= (limits::is_signed ? -end : 0.0) && v < end;
	}
	default:
		return true;
	}
}

template <class T>
T json_field(const nlohmann::json& j, const std::string& name)
{
	if (!json_integer_fits<T>(j))
		throw nlohmann::json::out_of_range::create(
			406, "\"" + name + "\": " + j.dump() + " does not fit " + std::to_string(std::numeric_limits<T>::min()) +
				     " to " + std::to_string(std::numeric_limits<T>::max()),
			&j);
	return json_integer<T>(j);
}

// A JSON integer as a tuple element of the camera's image library.
inline HalconCpp::Hlong json_halcon_integer(const nlohmann::json& j)
{
	return halcon_integer(json_integer<int64_t>(j));
}

#endif
