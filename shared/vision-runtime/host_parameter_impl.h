// Definitions of HostParameter<T>, included only by host_parameter.cpp.
#ifndef VISION_HOST_PARAMETER_IMPL_H
#define VISION_HOST_PARAMETER_IMPL_H

#include <ostream>
#include <sstream>
#include <stdexcept>

#include "host_parameter.h"
#include "parameter_impl.h"

template <class T>
HostParameter<T>::HostParameter(const std::string& name, const T& value)
	: Parameter<T, T>(name, 1, 0, IORole::None), value_(std::make_shared<T>(value))
{
}

template <class T>
void HostParameter<T>::set_value(std::shared_ptr<T> value)
{
	// Checked before the assignment, so a refused call leaves the current value in place.
	if (!value)
		throw std::invalid_argument("HostParameter::set_value(): no value for '" + this->name() + "'");
	value_ = std::move(value);
}

template <class T>
const T& HostParameter<T>::held() const
{
	if (!value_)
		throw std::logic_error("HostParameter '" + this->name() + "' holds no value");
	return *value_;
}

template <class T>
size_t HostParameter<T>::get(void* dst, size_t, size_t) const
{
	*static_cast<T*>(dst) = held();
	return 1;
}

template <class T>
Parametric& HostParameter<T>::set(const void* src, size_t, size_t)
{
	// The copy is complete before value_ lets go of the old object, so src may point at the held
	// value itself, and a copy that throws changes nothing.
	value_ = std::make_shared<T>(*static_cast<const T*>(src));
	return *this;
}

template <class T>
Parametric* HostParameter<T>::clone() const
{
	// The copy constructor shares the value, so the clone gets its own object next; otherwise
	// set_scalar on the clone would also change the original.
	auto* copy = new HostParameter(*this);
	if (value_)
		copy->value_ = std::make_shared<T>(*value_);
	return copy;
}

template <class T>
size_t HostParameter<T>::place(char*, size_t cursor)
{
	// Returning the cursor unchanged lets the next parameter start at the same offset: a cursor of
	// 24 stays 24.
	return cursor;
}

template <class T>
std::ostream& HostParameter<T>::print(std::ostream& os) const
{
	os << "Host Parameter " << this->name() << " = " << to_string() << " (at address " << data()
	   << ") ";
	return os;
}

template <class T>
std::string HostParameter<T>::to_string() const
{
	// Gives empty text where held() would throw, so printing works without a value.
	if (!value_)
		return std::string();
	std::ostringstream os;
	write_host_value(os, *value_);
	return os.str();
}

template <class T>
Parametric& HostParameter<T>::set_scalar(T value, size_t, size_t)
{
	if (value_)
		*value_ = value;
	else
		value_ = std::make_shared<T>(value);
	return *this;
}

template <class T>
T HostParameter<T>::get_scalar() const
{
	return held();
}

template <class T>
typename HostParameter<T>::HalconValue HostParameter<T>::halcon_value() const
{
	// Regions of interest pass through completed() before they reach HALCON; other types are
	// handed over in their plain HALCON form.
	if constexpr (parameter_detail::is_roi_v<T>)
		return HalconContainerTraits<T>::completed(halcon_form(held()));
	else
		return halcon_form(held());
}

template <class T>
typename HostParameter<T>::Container HostParameter<T>::to_container() const
{
	// Takes the completed form from halcon_value, so both ways of reading a region of interest
	// agree.
	if constexpr (parameter_detail::is_roi_v<T>)
		return halcon_value();
	else
		return Parameter<T, T>::to_container();
}

template <class T>
size_t HostParameter<T>::halcon_container(T*, Container src, size_t count)
{
	using namespace parameter_detail;
	// The type decides how the container is read: regions of interest from a vector, images and
	// dictionaries by direct construction, the rest by tuple conversion. Each branch stores
	// through set_scalar, not set, so parameters sharing the value also see the procedure's
	// output.
	if constexpr (is_roi_v<T>)
		set_scalar(HalconContainerTraits<T>::from_vector(src), 0, 1);
	else if constexpr (is_image_v<T> || is_dict_v<T>)
		set_scalar(T(src), 0, 1);
	else
		set_scalar(tuple_as<T>(src), 0, 1);
	return count;
}

#endif
