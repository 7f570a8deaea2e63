// Integers as the camera holds them. The camera is 32-bit: its image
// library's integers (Hlong) and its long are 32 bits wide, and its ARM
// conversion of a double saturates. These helpers give the same results on
// a 64-bit development machine, without undefined behaviour.
#ifndef VISION_INTEGER_CONVERSION_H
#define VISION_INTEGER_CONVERSION_H

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "HalconCpp.h"

// The low 32 bits, as a signed value: 4294967295 gives -1, 2^31 gives
// -2^31.
inline int32_t narrow_int32(int64_t value)
{
	return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// An integer as a tuple element of the camera's image library holds it.
inline HalconCpp::Hlong halcon_integer(int64_t value)
{
	return narrow_int32(value);
}

// A double into integer type T as the camera converts it: truncation toward
// zero into a 32-bit integer of T's signedness, saturating at its limits
// (so a negative value gives 0 for an unsigned T), NaN giving 0; then the
// low bits of T.
template <class T>
T integer_from_double(double value)
{
	static_assert(std::is_integral<T>::value, "integer target");
	if (std::isnan(value))
		return 0;
	if constexpr (std::is_signed<T>::value) {
		int32_t v;
		if (value <= static_cast<double>(INT32_MIN))
			v = INT32_MIN;
		else if (value >= static_cast<double>(INT32_MAX))
			v = INT32_MAX;
		else
			v = static_cast<int32_t>(value);
		return static_cast<T>(v);
	} else {
		uint32_t v;
		if (value <= 0.0)
			v = 0;
		else if (value >= static_cast<double>(UINT32_MAX))
			v = UINT32_MAX;
		else
			v = static_cast<uint32_t>(value);
		return static_cast<T>(v);
	}
}

#endif
