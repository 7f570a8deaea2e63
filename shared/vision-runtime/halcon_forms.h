// The forms in which typed parameters hand their values to HALCON and take
// them back: the container of a presented type (what a procedure call
// passes for all values), the HALCON form of one value, the control tuple
// of such a form, and one tuple element read as a presented value.
//
// HALCON integers are 32 bits wide on the camera: an integer value passes
// as the signed 32-bit integer of its bits, so unsigned values of 2^31 and
// more travel as negative integers, and integers read back keep the low
// bits of the presented type.
#ifndef VISION_HALCON_FORMS_H
#define VISION_HALCON_FORMS_H

#include <string>
#include <type_traits>

#include "HalconCpp.h"
#include "camera_integers.h"

struct ROI;
class VFModels;

// The container of all values of a parameter presenting U.
template <class U>
struct HalconContainerTraits {
	using Container = HalconCpp::HTuple;
};
template <>
struct HalconContainerTraits<HalconCpp::HImage> {
	using Container = HalconCpp::HObject;
};
template <>
struct HalconContainerTraits<HalconCpp::HDict> {
	using Container = HalconCpp::HDict;
};

// The HALCON form of one value of U.
template <class U>
struct HalconForm {
	using type = U;
};
template <>
struct HalconForm<std::string> {
	using type = HalconCpp::HString;
};
template <>
struct HalconForm<HalconCpp::HImage> {
	using type = HalconCpp::HObject;
};
template <>
struct HalconForm<VFModels> {
	using type = HalconCpp::HTuple;
};

template <class U>
using halcon_form_t = typename HalconForm<U>::type;

// One value in its HALCON form.
template <class U, std::enable_if_t<!std::is_same<U, std::string>::value, int> = 0>
halcon_form_t<U> halcon_form(const U& v)
{
	return halcon_form_t<U>(v);
}
// The text up to its first NUL.
inline HalconCpp::HString halcon_form(const std::string& v)
{
	return HalconCpp::HString(v);
}

// The control tuple of one HALCON form: one integer, real, string or handle
// element, or the tuple itself.
template <class V, std::enable_if_t<std::is_integral<V>::value, int> = 0>
HalconCpp::HTuple control_tuple(V v)
{
	return HalconCpp::HTuple(halcon_integer(v));
}
inline HalconCpp::HTuple control_tuple(double v)
{
	return HalconCpp::HTuple(v);
}
inline HalconCpp::HTuple control_tuple(const HalconCpp::HString& v)
{
	return HalconCpp::HTuple(v);
}
inline HalconCpp::HTuple control_tuple(const HalconCpp::HTuple& v)
{
	return v;
}
inline HalconCpp::HTuple control_tuple(const HalconCpp::HDict& v)
{
	return HalconCpp::HTuple(static_cast<const HalconCpp::HHandle&>(v));
}

// One tuple element read as a value of U: integers through L (low bits
// kept), reals through D, texts through S, a dictionary through its handle,
// an image through its object keys, a tuple as the one-element tuple.
template <class U>
U element_value(const HalconCpp::HTupleElement& e)
{
	using namespace HalconCpp;
	if constexpr (std::is_integral<U>::value) {
		return static_cast<U>(e.L());
	} else if constexpr (std::is_same<U, double>::value) {
		return e.D();
	} else if constexpr (std::is_same<U, std::string>::value) {
		return std::string(e.S().TextA());
	} else if constexpr (std::is_same<U, HString>::value) {
		return e.S();
	} else if constexpr (std::is_same<U, HDict>::value) {
		return HDict(e.H());
	} else if constexpr (std::is_same<U, HTuple>::value) {
		return HTuple(e);
	} else if constexpr (std::is_same<U, HImage>::value) {
		HObject o;
		o.IntegerToObj(e.ToTuple());
		return HImage(o);
	} else {
		return element_value_of(e, static_cast<U*>(nullptr));
	}
}

// Value i of a tuple, or the empty value of U (0, the empty text) past its
// end.
template <class U>
U tuple_value(const HalconCpp::HTuple& t, HalconCpp::Hlong i)
{
	if (i < t.Length())
		return element_value<U>(t[i]);
	return U();
}

#endif
