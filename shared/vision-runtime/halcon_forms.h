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
#include "integer_conversion.h"
#include "roi.h"
#include "vf_models.h"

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

// A region of interest travels as a vector of regions, one per entry of its
// list (XLD contours and polygons as their filled regions); its flag and
// name do not travel. A region-of-interest parameter holds one ROI.
template <>
struct HalconContainerTraits<ROI> {
	using Container = HalconCpp::HObjectVector;

	// The regions of the first ROI (count at most 1).
	static Container write(const ROI* rois, size_t count);
	// The first ROI becomes the ROI of the vector's objects (requested at
	// most 1); answers requested.
	static size_t read(ROI* rois, const Container& vector, size_t requested);

	// Entry i of the vector is the filled region of entry i of the ROI.
	static Container filled(const ROI& roi);
	// The filled vector with every entry that holds no object replaced by
	// an empty region, and one empty region when it has no entries: what a
	// host parameter hands to HALCON.
	static Container completed(Container vector);
	// A new ROI (flag clear, no name) whose entries are the filled regions
	// of the objects: regions, XLD contours and XLD polygons
	// (Iconic::UnknownIconic for any other class).
	static ROI from_vector(const Container& vector);
	static ROI from_object(const HalconCpp::HObject& object);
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
template <>
struct HalconForm<ROI> {
	using type = HalconCpp::HObjectVector;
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

// One string element per text (up to its first NUL), in order.
HalconCpp::HTuple strings_to_tuple(const std::string* texts, size_t n);

// One handle per model, in the list's order.
HalconCpp::HTuple halcon_form(const VFModels& v);
inline HalconCpp::HObjectVector halcon_form(const ROI& v)
{
	return HalconContainerTraits<ROI>::filled(v);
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
	} else if constexpr (std::is_same<U, VFModels>::value) {
		return VFModels(HTuple(e));
	} else {
		static_assert(std::is_same<U, ROI>::value, "a presented type of the parameters");
		HObject o;
		o.IntegerToObj(e.ToTuple());
		return HalconContainerTraits<ROI>::from_object(o);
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
