// Definitions of Parameter<T,U>, included only by the files that
// instantiate the classes (parameter_*.cpp) and by the host and model
// parameters built on them. What differs between stored types (numbers
// moved as bytes, objects living in the block) and between presented types
// (the HALCON and JSON forms) is chosen at compile time.
#ifndef VISION_PARAMETER_IMPL_H
#define VISION_PARAMETER_IMPL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "parameter.h"
#include "value_json.h"
#include "value_text.h"

namespace parameter_detail {

// The compile-time branches below switch on these flags over the presented type U: images and ROIs
// are exchanged as iconic objects, dicts and tuples as control values.
template <class U>
constexpr bool is_image_v = std::is_same<U, HalconCpp::HImage>::value;
template <class U>
constexpr bool is_dict_v = std::is_same<U, HalconCpp::HDict>::value;
template <class U>
constexpr bool is_tuple_v = std::is_same<U, HalconCpp::HTuple>::value;
template <class U>
constexpr bool is_roi_v = std::is_same<U, ROI>::value;
// Values that a container holds whole: the first value is exchanged, the
// others read back empty. A model list is one of them: its handles travel
// as one tuple.
template <class U>
constexpr bool is_whole_v = is_image_v<U> || is_dict_v<U> || is_tuple_v<U> ||
			    std::is_same<U, VFModels>::value;

// A value of U made from a whole control tuple: the tuple itself, the model
// list of its handles, or element 0 read as U.
template <class U>
U tuple_as(const HalconCpp::HTuple& t)
{
	// A model list takes the whole tuple so that all its handles survive; the last branch ignores
	// what follows element 0 and needs a tuple of at least one element.
	if constexpr (is_tuple_v<U>)
		return t;
	else if constexpr (std::is_same<U, VFModels>::value)
		return U(t);
	else
		return element_value<U>(t[0]);
}

// Number elements lie wherever the FPGA's layout puts them, also at
// addresses not aligned for their type: they are read and written as bytes.
template <class T>
T load(const T* at)
{
	// memcpy makes no alignment demand, whereas reading through a 4-byte int pointer at address 3
	// would be undefined behaviour. Objects may be copied directly because place() puts them only
	// at aligned addresses.
	if constexpr (is_number_v<T>) {
		T v;
		std::memcpy(&v, at, sizeof v);
		return v;
	} else {
		return *at;
	}
}

template <class T>
void store(T* at, const T& v)
{
	if constexpr (is_number_v<T>)
		std::memcpy(at, &v, sizeof v);
	else
		*at = v;
}

inline std::logic_error not_setup()
{
	return std::logic_error("Parameter not setup yet!");
}

} // namespace parameter_detail

template <class T, class U>
Parameter<T, U>::Parameter(const std::string& name, unsigned count, unsigned offset, IORole role,
			   Conversions<T, U> conversions)
	: BlockParameter(name, offset, count, role, sizeof(T)),
	  to_value_(std::move(conversions.to_value)),
	  to_raw_(std::move(conversions.to_raw))
{
}

// The copy looks at the same elements as the original, but owns_elements_ is not taken over: two
// owners would destroy the same objects twice.
template <class T, class U>
Parameter<T, U>::Parameter(const Parameter& other)
	: BlockParameter(other), data_(other.data_), to_value_(other.to_value_), to_raw_(other.to_raw_)
{
}

// Owned elements are destroyed where they lie, so their block must still be allocated when the
// parameter goes away.
template <class T, class U>
Parameter<T, U>::~Parameter()
{
	destroy_elements();
}

template <class T, class U>
void Parameter<T, U>::construct_elements(T* at)
{
	if constexpr (!is_number_v<T>) {
		size_t i = 0;
		try {
			for (; i < count(); ++i)
				new (at + i) T();
		} catch (...) {
			// i is the index whose constructor threw, so exactly the finished elements are undone,
			// last first: a throw at i = 2 destroys 1, then 0.
			while (i-- > 0)
				at[i].~T();
			throw;
		}
		// Address and ownership are recorded only once all elements exist, so destroy_elements()
		// never meets a half-built array.
		data_ = at;
		owns_elements_ = true;
	}
}

template <class T, class U>
void Parameter<T, U>::destroy_elements()
{
	// Clearing the flag makes a second call do nothing. data_ keeps its old address, which is why
	// place() resets it afterwards.
	if constexpr (!is_number_v<T>) {
		if (owns_elements_ && data_)
			for (size_t i = 0; i < count(); ++i)
				data_[i].~T();
		owns_elements_ = false;
	}
}

template <class T, class U>
memory_impact Parameter<T, U>::layout_at(size_t cursor) const
{
	// Numbers ask for alignment 1 because they are moved as bytes and may be packed; objects ask
	// for alignof(T) because they are constructed in place.
	return checked_extent(offset_for(cursor, is_number_v<T> ? 1 : alignof(T)), sizeof(T));
}

template <class T, class U>
size_t Parameter<T, U>::place(char* base, size_t cursor)
{
	const memory_impact at = layout_at(cursor);
	if constexpr (!is_number_v<T>) {
		// The check comes before take_offset(), so a refused address leaves offset and elements as
		// they were. It tests base plus offset: an aligned offset is not enough when the base
		// itself is misaligned.
		const uintptr_t address = reinterpret_cast<uintptr_t>(base) + at.offset;
		if (address % alignof(T) != 0)
			throw std::logic_error("Parameter::place(): " + std::string(StoredType<T>::name) +
					       " parameter '" + name() + "' at offset " +
					       std::to_string(at.offset) + " is not aligned to " +
					       std::to_string(alignof(T)) + " bytes");
	}
	take_offset(at.offset);
	T* address = base ? reinterpret_cast<T*>(base + at.offset) : nullptr;
	if constexpr (is_number_v<T>) {
		data_ = address;
	} else if (address != data_) {
		// Attaching again at the same address skips this and keeps the live objects with their
		// values. At a new address the old objects are destroyed, not moved, and fresh default
		// ones are built. data_ is null in between, so a throwing constructor leaves the parameter
		// detached instead of pointing at dead objects; a null base ends in the same state.
		destroy_elements();
		data_ = nullptr;
		if (address)
			construct_elements(address);
	}
	return at.end();
}

template <class T, class U>
size_t Parameter<T, U>::get(void* dst, size_t start, size_t count) const
{
	check_window("get", data_ != nullptr, start, count);
	T* out = static_cast<T*>(dst);
	if constexpr (is_number_v<T>) {
		// The buffer of an empty request may be null, as the data() of an empty vector can be, so
		// memmove is skipped for it.
		if (count)
			std::memmove(out, data_ + start, count * sizeof(T));
	} else {
		// Objects are assigned, not constructed: dst must already hold count live objects of T.
		for (size_t i = 0; i < count; ++i)
			out[i] = data_[start + i];
	}
	return count * sizeof(T);
}

template <class T, class U>
Parametric& Parameter<T, U>::set(const void* src, size_t start, size_t count)
{
	check_window("set", data_ != nullptr, start, count);
	const T* in = static_cast<const T*>(src);
	if constexpr (is_number_v<T>) {
		if (count)
			std::memmove(data_ + start, in, count * sizeof(T));
	} else {
		for (size_t i = 0; i < count; ++i)
			data_[start + i] = in[i];
	}
	return *this;
}

// The copy is detached and carries no element values; it must be placed before its values can be
// used. The caller owns it.
template <class T, class U>
Parametric* Parameter<T, U>::clone() const
{
	auto* copy = new Parameter(*this);
	copy->data_ = nullptr;
	return copy;
}

template <class T, class U>
Parametric* Parameter<T, U>::clone_with(boost::optional<std::string> name,
					boost::optional<unsigned> offset,
					boost::optional<unsigned> count, boost::optional<void*> data,
					boost::optional<IORole> role) const
{
	// The unique_ptr frees the copy if override_with() throws; after release() the caller owns it.
	// Without data the copy keeps viewing the original's elements. With data it adopts the address
	// as it is and constructs nothing there, so object elements must already exist.
	auto copy = std::make_unique<Parameter>(*this);
	copy->override_with(name, offset, count, role);
	if (data)
		copy->data_ = static_cast<T*>(*data);
	return copy.release();
}

template <class T, class U>
Parametric& Parameter<T, U>::set_scalar(U value, size_t start, size_t count)
{
	T raw = to_raw_(value);
	// At most one element is written: a count of 5 is cut to 1, and a count of 0 writes nothing
	// but still passes through the window check in set().
	return set(&raw, start, count < 1 ? count : 1);
}

template <class T, class U>
U Parameter<T, U>::get_scalar() const
{
	T raw{};
	get(&raw, 0, 1);
	return to_value_(raw);
}

template <class T, class U>
unsigned Parameter<T, U>::get_values(U* out, unsigned start, unsigned count) const
{
	if (count == 0) {
		// A count of 0 asks for everything from start on: with 8 elements and start 3, that is 5.
		// start is checked first because the unsigned subtraction would wrap for a start beyond
		// the end.
		check_window("get", is_setup(), start, 0);
		count = this->count() - start;
	}
	check_window("get", is_setup(), start, count);
	std::vector<T> raw(count);
	get(raw.data(), start, count);
	for (unsigned i = 0; i < count; ++i)
		out[i] = to_value_(raw[i]);
	return count;
}

template <class T, class U>
std::vector<U> Parameter<T, U>::presented_values() const
{
	std::vector<T> raw(count());
	get(raw.data(), 0, count());
	std::vector<U> values;
	values.reserve(raw.size());
	for (const T& r : raw)
		values.push_back(to_value_(r));
	return values;
}

template <class T, class U>
typename Parameter<T, U>::HalconValue Parameter<T, U>::halcon_value() const
{
	return halcon_form(get_scalar());
}

template <class T, class U>
typename Parameter<T, U>::Container Parameter<T, U>::to_container() const
{
	using namespace parameter_detail;
	std::vector<U> values = presented_values();
	if constexpr (is_whole_v<U>) {
		return Container(halcon_form(values.front()));
	} else if constexpr (is_roi_v<U>) {
		return HalconContainerTraits<U>::write(values.data(), values.size());
	} else if constexpr (std::is_same<U, std::string>::value) {
		return strings_to_tuple(values.data(), values.size());
	} else {
		HalconCpp::HTuple tuple;
		for (const U& v : values)
			tuple.Append(control_tuple(halcon_form(v)));
		return tuple;
	}
}

template <class T, class U>
size_t Parameter<T, U>::halcon_container(T* dst, Container src, size_t count)
{
	using namespace parameter_detail;
	// dst need not be the parameter's own block; any array of count elements will do, and a null
	// one is accepted when count is 0.
	if (count && !dst)
		throw not_setup();
	if constexpr (is_whole_v<U>) {
		for (size_t i = 0; i < count; ++i)
			dst[i] = to_raw_(i == 0 ? U(src) : U());
	} else if constexpr (is_roi_v<U>) {
		std::vector<U> values(count);
		// The regions are read into a scratch vector first, so a failing read leaves dst
		// untouched.
		HalconContainerTraits<U>::read(values.data(), src, count);
		for (size_t i = 0; i < count; ++i)
			dst[i] = to_raw_(values[i]);
	} else {
		// Every element is read before anything is stored; past the
		// tuple's end the values are empty and cannot fail.
		const size_t present = std::min<size_t>(count, size_t(src.Length()));
		std::vector<U> values;
		values.reserve(present);
		for (size_t i = 0; i < present; ++i)
			values.push_back(element_value<U>(src[HalconCpp::Hlong(i)]));
		// With count 4 and a tuple of 2, elements 0 and 1 take the tuple's values while 2 and 3
		// get to_raw_(U()), so no old value survives behind a short tuple.
		for (size_t i = 0; i < count; ++i)
			store(dst + i, to_raw_(i < present ? values[i] : U()));
	}
	return count;
}

template <class T, class U>
void Parameter<T, U>::append_to(HalconCpp::HTuple& tuple)
{
	using namespace parameter_detail;
	if constexpr (is_image_v<U>) {
		// A control tuple cannot hold iconic objects, so their integer keys are appended; -1 asks
		// for all objects from index 1 on.
		tuple.Append(halcon_value().ObjToInteger(1, -1));
	} else if constexpr (is_roi_v<U>) {
		const HalconCpp::HObjectVector regions = halcon_value();
		for (HalconCpp::Hlong i = 0; i < regions.Length(); ++i)
			tuple.Append(regions[i].O().ObjToInteger(1, -1));
	} else {
		tuple.Append(control_tuple(halcon_value()));
	}
}

template <class T, class U>
void Parameter<T, U>::from_element(const HalconCpp::HTupleElement& element)
{
	// Only element 0 is written; further elements keep their values.
	set_scalar(element_value<U>(element), 0, 1);
}

template <class T, class U>
void Parameter<T, U>::to_dict(HalconCpp::HDict& dict)
{
	using namespace parameter_detail;
	if constexpr (is_image_v<U>) {
		dict.SetDictObject(halcon_value(), name().c_str());
	} else if constexpr (is_roi_v<U>) {
		const HalconCpp::HObjectVector regions = halcon_value();
		// Only the first region is stored under the name; an empty vector leaves the dict as it
		// was.
		if (regions.Length() > 0)
			dict.SetDictObject(regions[0].O(), name().c_str());
	} else {
		dict.SetDictTuple(name().c_str(), control_tuple(halcon_value()));
	}
}

template <class T, class U>
void Parameter<T, U>::from_dict(const HalconCpp::HDict& dict)
{
	using namespace parameter_detail;
	if constexpr (is_image_v<U>)
		set_scalar(U(dict.GetDictObject(name().c_str())), 0, 1);
	else if constexpr (is_roi_v<U>)
		set_scalar(HalconContainerTraits<U>::from_object(dict.GetDictObject(name().c_str())), 0, 1);
	else
		set_scalar(tuple_as<U>(dict.GetDictTuple(name().c_str())), 0, 1);
}

template <class T, class U>
bool Parameter<T, U>::get_param(HDevEngineCpp::HDevProcedureCall& call)
{
	using namespace parameter_detail;
	if constexpr (is_image_v<U>) {
		// Images are not read back from a call, so they never report that a value was taken.
		return false;
	} else {
		if (!is_setup())
			throw not_setup();
		if constexpr (is_roi_v<U>) {
			U roi = HalconContainerTraits<U>::from_vector(call.GetOutputIconicParamVector(name().c_str()));
			set(&roi, 0, 1);
		} else if constexpr (is_dict_v<U>) {
			HalconCpp::HTuple tuple;
			call.GetOutputCtrlParamTuple(name().c_str(), &tuple);
			// A dict arrives as a handle inside a control tuple; when the procedure returned an
			// empty tuple, the default-constructed HDict is stored instead.
			HalconCpp::HDict dict;
			if (tuple.Length() > 0)
				dict = HalconCpp::HDict(tuple[0].H());
			halcon_container(static_cast<T*>(data()), dict, count());
		} else {
			HalconCpp::HTuple tuple;
			call.GetOutputCtrlParamTuple(name().c_str(), &tuple);
			halcon_container(static_cast<T*>(data()), tuple, count());
		}
		return true;
	}
}

template <class T, class U>
void Parameter<T, U>::set_param(HDevEngineCpp::HDevProcedureCall& call)
{
	using namespace parameter_detail;
	if constexpr (is_image_v<U>) {
		call.SetInputIconicParamObject(name().c_str(), halcon_value());
	} else if constexpr (is_roi_v<U>) {
		// Only the first ROI is passed, unlike the plain values below, which send all elements in
		// one tuple.
		call.SetInputIconicParamVector(name().c_str(), HalconContainerTraits<U>::filled(get_scalar()));
	} else if constexpr (is_dict_v<U>) {
		if (!name().empty())
			call.SetInputCtrlParamTuple(name().c_str(), control_tuple(halcon_value()));
	} else {
		const Container values = to_container();
		if (!name().empty())
			call.SetInputCtrlParamTuple(name().c_str(), values);
	}
}

template <class T, class U>
void Parameter<T, U>::to_json(nlohmann::json& out) const
{
	using parameter_detail::load;
	nlohmann::json value;
	// The document holds stored values, not presented ones, so conversions play no part here or in
	// from_json(). One element is written bare, several as an array, none as an empty array; a
	// detached parameter contributes null under its name.
	if (const T* d = static_cast<const T*>(data())) {
		if (count() == 0) {
			value = nlohmann::json::array();
		} else if (count() == 1) {
			value = element_json(load(d));
		} else {
			value = nlohmann::json::array();
			for (size_t i = 0; i < count(); ++i)
				value.push_back(element_json(load(d + i)));
		}
	}
	append_member(out, name(), std::move(value));
}

template <class T, class U>
void Parameter<T, U>::from_json(const nlohmann::json& in)
{
	const nlohmann::json* member = member_to_read(in, name(), count());
	if (!member)
		return;
	// All elements are parsed into a scratch vector before set() runs, so a bad third element does
	// not leave the first two changed.
	std::vector<T> values(count());
	if (count() == 1) {
		element_from_json(*member, values[0]);
	} else {
		for (size_t i = 0; i < count(); ++i)
			element_from_json((*member)[i], values[i]);
	}
	set(values.data(), 0, count());
}

template <class T, class U>
std::string Parameter<T, U>::to_string() const
{
	using parameter_detail::load;
	if (!is_setup())
		throw parameter_detail::not_setup();
	std::ostringstream os;
	if (count() > 1)
		os << "[";
	// Two elements print as [stored => presented; stored => presented], a single one without
	// brackets, and none as an empty string.
	for (size_t i = 0; i < count(); ++i) {
		if (i > 0)
			os << "; ";
		const T element = load(data_ + i);
		write_value(os, element);
		os << " => ";
		write_value(os, to_value_(element));
	}
	if (count() > 1)
		os << "]";
	return os.str();
}

template <class T, class U>
std::ostream& Parameter<T, U>::print(std::ostream& os) const
{
	return print_block(os, "");
}

#endif
