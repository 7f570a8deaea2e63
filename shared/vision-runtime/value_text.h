// The text form of one value in the text forms of parameters: numbers in
// decimal (8-bit values as numbers, never as characters), doubles as a
// fresh stream writes them (%g, 6 digits), texts unquoted, and the HALCON
// values of block parameters as the raw bytes of their serialization.
#ifndef VISION_VALUE_TEXT_H
#define VISION_VALUE_TEXT_H

#include <ostream>
#include <string>
#include <type_traits>

#include "HalconCpp.h"
#include "roi.h"
#include "vf_models.h"

template <class T, std::enable_if_t<std::is_arithmetic<T>::value, int> = 0>
void write_value(std::ostream& os, const T& v)
{
	os << +v;
}

inline void write_value(std::ostream& os, const std::string& v)
{
	os << v;
}

inline void write_value(std::ostream& os, const HalconCpp::HString& v)
{
	os << v.TextA();
}

void write_value(std::ostream& os, const HalconCpp::HTuple& v);
void write_value(std::ostream& os, const HalconCpp::HDict& v);
void write_value(std::ostream& os, const HalconCpp::HImage& v);
// The bytes of the tuple of the models' handles, serialized.
void write_value(std::ostream& os, const VFModels& v);
// "(ROI)": the content is not written.
inline void write_value(std::ostream& os, const ROI& v)
{
	os << v;
}

// The text of a host parameter's value: numbers and texts as above, a tuple
// in its HALCON text form, a dictionary as indented JSON, an image as
// "HImage <width> x <height> " (0 x 0 for an empty image).
template <class T, std::enable_if_t<std::is_arithmetic<T>::value, int> = 0>
void write_host_value(std::ostream& os, const T& v)
{
	write_value(os, v);
}
inline void write_host_value(std::ostream& os, const HalconCpp::HString& v)
{
	write_value(os, v);
}
void write_host_value(std::ostream& os, const HalconCpp::HTuple& v);
void write_host_value(std::ostream& os, const HalconCpp::HDict& v);
void write_host_value(std::ostream& os, const HalconCpp::HImage& v);
inline void write_host_value(std::ostream& os, const ROI& v)
{
	os << v;
}
// The HALCON text of the tuple of the models' handles.
inline void write_host_value(std::ostream& os, const VFModels& v)
{
	os << v;
}

// The bytes of a serialized item, zero bytes included.
void write_item_bytes(std::ostream& os, const HalconCpp::HSerializedItem& item);

#endif
