/*
 * Describes a range of integers in a block and makes parameters, defaults and copies from it. Both
 * clone forms go through copy_as, which runs the public constructor, so the range is checked
 * again, and then copies the state that the constructor does not take. They differ only in whether
 * the origin is kept.
 */
#include "memory_mapped_io_port.h"

#include <ostream>

#include "byte_range.h"
#include "parameter.h"

// checked_range runs while the bases are initialised, so a refused range stops construction; its
// result becomes the byte size, 8 for four unsigned shorts.
template <class T>
MemoryMappedIOPort<T>::MemoryMappedIOPort(const std::string& name, IORole role, unsigned number,
					  unsigned offset, unsigned count)
	: IOPort(name, role, number), TypeInfo<T>{checked_range(name, offset, count, sizeof(T))},
	  offset_(offset), count_(count)
{
}

template <class T>
std::ostream& MemoryMappedIOPort<T>::print(std::ostream& os) const
{
	NamedIO::print(os);
	// Four unsigned shorts at offset 10 print as " @10+(2*4=8)=18".
	return os << " @" << offset_ << "+(" << sizeof(T) << "*" << count_ << "=" << this->size_
		  << ")=" << uint32_t(offset_ + this->size_);
}

template <class T>
void MemoryMappedIOPort<T>::copy_state_from(const MemoryMappedIOPort& source, bool origin)
{
	block_id_ = source.block_id_;
	default_ = source.default_;
	take_marks(source, origin);
}

template <class T>
std::unique_ptr<MemoryMappedIOPort<T>> MemoryMappedIOPort<T>::copy_as(OptionalName name, OptionalRole role,
								      OptionalNumber number, bool keep_origin) const
{
	// Arguments left out fall back to this port's values; the range cannot be overridden here.
	auto copy = std::make_unique<MemoryMappedIOPort>(name.value_or(this->name()), role.value_or(this->role()),
							 number.value_or(this->number()), offset_, count_);
	copy->copy_state_from(*this, keep_origin);
	return copy;
}

template <class T>
std::unique_ptr<NamedIO> MemoryMappedIOPort<T>::clone(OptionalName name, OptionalRole role,
						      OptionalNumber number) const
{
	return copy_as(name, role, number, true);
}

template <class T>
std::unique_ptr<IOPort> MemoryMappedIOPort<T>::clone_for_role(OptionalName name, OptionalRole role,
							      OptionalNumber number) const
{
	return copy_as(name, role, number, false);
}

template <class T>
void MemoryMappedIOPort<T>::set_default(const pugi::xml_text& text)
{
	default_ = port_default_from<T>(text);
}

template <class T>
std::shared_ptr<Parametric> MemoryMappedIOPort<T>::make_parameter() const
{
	auto p = std::make_shared<Parameter<T, T>>(this->name(), count_, offset_, this->role());
	// Marks the offset as fixed, so that an offset of 0 also counts as the port's real position.
	p->keep_offset();
	return p;
}

template <class T>
void MemoryMappedIOPort<T>::apply_default(Parametric& parameter) const
{
	// Without a default the parameter stays untouched; with one, only element 0 is written,
	// whatever the count.
	if (default_) {
		const T value = *default_;
		write_element0(parameter, &value, sizeof value);
	}
}

template <class T>
void MemoryMappedIOPort<T>::rebase_on(const MemoryMappedIOPort& other)
{
	// size_ is left alone, so the two counts can part: a port built with 2 shorts and rebased on
	// one of 5 makes parameters of 5 elements, while count() still answers 2.
	offset_ = other.offset();
	count_ = other.count();
	copy_state_from(other, true);
}

// The member bodies are visible only in this source, so each stored type has to be instantiated
// here for other sources to link.
#define VISION_PORT_INSTANCE(T) template class MemoryMappedIOPort<T>;
VISION_PORT_STORED_TYPES(VISION_PORT_INSTANCE)
#undef VISION_PORT_INSTANCE
