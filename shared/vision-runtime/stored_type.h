// The stored types of typed parameters and what the parameters need to know
// of each: its text name and whether its elements are live objects that a
// block must construct and destroy, or plain numbers.
#ifndef VISION_STORED_TYPE_H
#define VISION_STORED_TYPE_H

#include <cstdint>
#include <string>
#include <type_traits>

#include "HalconCpp.h"

// The camera's long, 32 bits wide: stored and presented long values have
// the same size and range on the camera and on a 64-bit host.
using camera_long = int32_t;
static_assert(sizeof(camera_long) == 4, "block layouts hold the camera's 4-byte long");

struct ROI;
class VFModels;

template <class T>
struct StoredType;

#define VISION_STORED_TYPE(type, text)                                       \
	template <>                                                          \
	struct StoredType<type> {                                            \
		static constexpr const char* name = text;                    \
	};

VISION_STORED_TYPE(unsigned char, "uint8_t")
VISION_STORED_TYPE(signed char, "int8_t")
VISION_STORED_TYPE(unsigned short, "uint16_t")
VISION_STORED_TYPE(short, "int16_t")
VISION_STORED_TYPE(unsigned int, "uint32_t")
VISION_STORED_TYPE(int, "int32_t")
VISION_STORED_TYPE(double, "double")
VISION_STORED_TYPE(std::string, "string")
VISION_STORED_TYPE(HalconCpp::HString, "HString")
VISION_STORED_TYPE(HalconCpp::HTuple, "HTuple")
VISION_STORED_TYPE(HalconCpp::HDict, "HDict")
VISION_STORED_TYPE(HalconCpp::HImage, "HImage")
VISION_STORED_TYPE(ROI, "ROI")
VISION_STORED_TYPE(VFModels, "VFModels")

#undef VISION_STORED_TYPE

// Numbers are moved as bytes; every other stored type is a live object in
// its block.
template <class T>
constexpr bool is_number_v = std::is_arithmetic<T>::value;

template <class T>
constexpr bool is_integer_v = std::is_integral<T>::value;

#endif
