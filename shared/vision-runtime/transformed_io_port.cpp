/*
 * Implements ports that present stored integers as another type and turns them into parameters.
 * The transform and the table sit in the TypedAccess base, which cloning copies; make_parameter
 * chooses the parameter's constructor from U and from whether a table or a transform is present.
 */
#include "transformed_io_port.h"

#include <stdexcept>
#include <type_traits>

#include "parameter.h"
#include "port_derivation.h"

template <class T, class U>
MemoryMappedTransformedIOPort<T, U>::MemoryMappedTransformedIOPort(const std::string& name, IORole role,
								   unsigned number, unsigned offset,
								   unsigned count, TypedAccess<T, U> access)
	: MemoryMappedIOPort<T>(name, role, number, offset, count), TypedAccess<T, U>(std::move(access))
{
}

template <class T, class U>
std::unique_ptr<MemoryMappedTransformedIOPort<T, U>>
MemoryMappedTransformedIOPort<T, U>::clone_transformed(OptionalName name, OptionalRole role,
						       OptionalNumber number) const
{
	// The cast to the TypedAccess base picks out just the transform and the table, so the clone
	// gets its own copies of both.
	auto copy = std::make_unique<MemoryMappedTransformedIOPort>(
		name.value_or(this->name()), role.value_or(this->role()), number.value_or(this->number()),
		this->offset_, this->count_, static_cast<const TypedAccess<T, U>&>(*this));
	copy->copy_state_from(*this, true);
	return copy;
}

template <class T, class U>
std::unique_ptr<NamedIO> MemoryMappedTransformedIOPort<T, U>::clone(OptionalName name, OptionalRole role,
								    OptionalNumber number) const
{
	return clone_transformed(name, role, number);
}

template <class T, class U>
std::unique_ptr<NamedIO> MemoryMappedTransformedIOPort<T, U>::derive_from(const NamedIO& other) const
{
	return derive_transformed<MemoryMappedTransformedIOPort, MemoryMappedIOPort<T>>(*this, other, true);
}

template <class T, class U>
std::unique_ptr<NamedIO> MemoryMappedTransformedIOPort<T, U>::derive_output_from(const NamedIO& other) const
{
	return derive_transformed<MemoryMappedTransformedIOPort, MemoryMappedIOPort<T>>(*this, other, false);
}

template <class T, class U>
std::shared_ptr<Parametric> MemoryMappedTransformedIOPort<T, U>::make_parameter() const
{
	std::shared_ptr<Parameter<T, U>> p;
	// Chosen at compile time, so the table constructor is compiled for string pairs only. A string
	// port ignores its transform, and a missing table shows here, not when the port is built.
	if constexpr (std::is_same<U, std::string>::value) {
		if (!this->lookup_)
			throw std::runtime_error("Native type string without lookup table!");
		p = std::make_shared<Parameter<T, U>>(this->name(), *this->lookup_, this->count_, this->offset_,
						      this->role());
	} else if (this->transform_) {
		p = std::make_shared<Parameter<T, U>>(this->name(), *this->transform_, this->count_, this->offset_,
						      this->role());
	} else {
		p = std::make_shared<Parameter<T, U>>(this->name(), this->count_, this->offset_, this->role());
	}
	p->keep_offset();
	return p;
}

#define VISION_TRANSFORMED_PORT_INSTANCE(T, U) template class MemoryMappedTransformedIOPort<T, U>;
// The member definitions are in this source and the header declares each pair extern, so a pair
// left out here would fail to link where it is used.
VISION_PORT_PAIRS(VISION_TRANSFORMED_PORT_INSTANCE)
#undef VISION_TRANSFORMED_PORT_INSTANCE
