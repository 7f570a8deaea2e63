// HostParameter<T>: one value of T held in host memory through a shared
// pointer instead of a block: the regions of interest, model lists, tuples,
// dictionaries, images and integers that vision functions and commands hand
// to procedures and read back. It is set up from construction on, takes no
// room in a block (placement passes leave the cursor where it is) and
// reports offset 0 and count 1.
//
// Copies made by the copy constructor share the value; clone copies it.
// set and the exchange operations install a new value (other holders of the
// old one keep it); set_scalar assigns into the shared value, so every
// holder sees the change.
#ifndef VISION_HOST_PARAMETER_H
#define VISION_HOST_PARAMETER_H

#include <memory>
#include <string>

#include "parameter.h"

template <class T>
class HostParameter : public Parameter<T, T> {
public:
	using typename Parameter<T, T>::Container;
	using typename Parameter<T, T>::HalconValue;

	HostParameter(const std::string& name, const T& value);
	HostParameter(const HostParameter& other) = default;

	// Start and count are ignored: get copies the value to dst[0] and
	// answers 1; set installs a new value copied from src[0].
	size_t get(void* dst, size_t start, size_t count) const override;
	Parametric& set(const void* src, size_t start, size_t count) override;
	// A host parameter with a copy of the value of its own.
	Parametric* clone() const override;
	void* data() const override { return value_.get(); }
	bool is_setup() const override { return true; }
	memory_impact layout_at(size_t cursor) const override { return {cursor, 0}; }
	size_t place(char* base, size_t cursor) override;
	// "Host Parameter ", name, " = ", the value's text, " (at address ",
	// its address, ") ".
	std::ostream& print(std::ostream& os) const override;
	std::string to_string() const override;
	Parametric& set_scalar(T value, size_t start, size_t count) override;
	T get_scalar() const override;
	Container to_container() const override;
	HalconValue halcon_value() const override;
	// The value taken from a container into the held value; dst and count
	// play no part. Answers count.
	size_t halcon_container(T* dst, Container src, size_t count) override;

	// The shared value, and replacing it by another shared one (null is
	// refused: a host parameter always holds a value).
	const std::shared_ptr<T>& value() const { return value_; }
	void set_value(std::shared_ptr<T> value);

private:
	const T& held() const;

	std::shared_ptr<T> value_;
};

#define VISION_EXTERN_HOST_PARAMETER(T) extern template class HostParameter<T>;
VISION_HOST_PARAMETER_CLASSES(VISION_EXTERN_HOST_PARAMETER)
#undef VISION_EXTERN_HOST_PARAMETER

#endif
