/*
 * Implements the text ports, which describe where an array of fixed-size texts lies in a block and
 * make the matching string parameter. The constructor derives element and byte size from count and
 * length; copies go through it again and then take over the default and the marks with
 * copy_state_from. The transformed port adds its access object to each copy and derives itself
 * from another port through derive_transformed.
 */
#include "string_io_port.h"

#include <algorithm>
#include <ostream>

#include "byte_range.h"
#include "port_derivation.h"
#include "string_parameter.h"

// The sums are widened before the NUL is added, so a length of 4294967295 reaches the check as
// 4294967296 instead of wrapping to 0. Length 9 and count 3 give elements of 10 bytes and a size
// of 30.
MemoryMappedIOPort<char*>::MemoryMappedIOPort(const std::string& name, IORole role, unsigned number,
					      unsigned offset, unsigned count, unsigned length)
	: IOPort(name, role, number),
	  TypeInfo<char*>{checked_octet_length(name, int64_t(length) + 1),
			  checked_range(name, offset, count, uint64_t(length) + 1)},
	  offset_(offset), count_(count), length_(length)
{
}

std::ostream& MemoryMappedIOPort<char*>::print(std::ostream& os) const
{
	// With offset 100, length 9 and count 3 the tail reads "@100+(10*3=30)=130", the last number
	// being the first byte behind the range.
	NamedIO::print(os);
	return os << " @" << offset_ << "+(" << element_size_ << "*" << count_ << "=" << size_
		  << ")=" << uint32_t(offset_ + size_);
}

void MemoryMappedIOPort<char*>::copy_state_from(const MemoryMappedIOPort& source, bool origin)
{
	default_ = source.default_;
	take_marks(source, origin);
}

std::unique_ptr<MemoryMappedIOPort<char*>> MemoryMappedIOPort<char*>::copy_as(OptionalName name, OptionalRole role,
									     OptionalNumber number,
									     bool keep_origin) const
{
	auto copy = std::make_unique<MemoryMappedIOPort>(name.value_or(this->name()), role.value_or(this->role()),
							 number.value_or(this->number()), offset_, count_, length_);
	// The constructor sets neither default nor marks, so they must be carried over here.
	copy->copy_state_from(*this, keep_origin);
	return copy;
}

std::unique_ptr<NamedIO> MemoryMappedIOPort<char*>::clone(OptionalName name, OptionalRole role,
							  OptionalNumber number) const
{
	return copy_as(name, role, number, true);
}

std::unique_ptr<IOPort> MemoryMappedIOPort<char*>::clone_for_role(OptionalName name, OptionalRole role,
								  OptionalNumber number) const
{
	// Unlike clone, this passes false for the origin, so that take_marks does not treat the copy
	// as keeping it.
	return copy_as(name, role, number, false);
}

void MemoryMappedIOPort<char*>::set_default(const pugi::xml_text& text)
{
	// A missing text still engages the default, as an empty string; apply_default then writes it,
	// whereas without a default it leaves the parameter alone.
	default_ = std::string(text.as_string(""));
}

std::shared_ptr<Parametric> MemoryMappedIOPort<char*>::make_parameter() const
{
	auto p = std::make_shared<Parameter<char*, char*>>(name(), offset_, count_, length_);
	p->set_role(role());
	p->keep_offset();
	return p;
}

void MemoryMappedIOPort<char*>::apply_default(Parametric& parameter) const
{
	// Element 0 takes the default's first characters, NUL-padded; the
	// parameter ends the element with a NUL.
	if (default_)
		write_element0(parameter, default_->data(), std::min<size_t>(default_->size(), size_));
}

void MemoryMappedIOPort<char*>::rebase_on(const MemoryMappedIOPort& other)
{
	offset_ = other.offset_;
	// Uses the count that other's sizes yield, not its count_ field. This port's own sizes stay,
	// so its count() is unchanged, while make_parameter works with the count and length taken
	// here.
	count_ = other.count();
	length_ = other.length_;
	copy_state_from(other, true);
}

MemoryMappedTransformedIOPort<char*, char*>::MemoryMappedTransformedIOPort(
	const TypedAccess<char*, char*>& access, const std::string& name, IORole role, unsigned number,
	unsigned offset, unsigned count, unsigned length)
	: MemoryMappedIOPort<char*>(name, role, number, offset, count, length), TypedAccess<char*, char*>(access)
{
}

std::unique_ptr<MemoryMappedTransformedIOPort<char*, char*>>
MemoryMappedTransformedIOPort<char*, char*>::clone_transformed(OptionalName name, OptionalRole role,
							       OptionalNumber number) const
{
	// Passing *this hands the constructor the access part to copy.
	auto copy = std::make_unique<MemoryMappedTransformedIOPort>(
		*this, name.value_or(this->name()), role.value_or(this->role()), number.value_or(this->number()),
		offset_, count_, length_);
	copy->copy_state_from(*this, true);
	return copy;
}

std::unique_ptr<NamedIO> MemoryMappedTransformedIOPort<char*, char*>::clone(OptionalName name, OptionalRole role,
									    OptionalNumber number) const
{
	return clone_transformed(name, role, number);
}

std::unique_ptr<NamedIO> MemoryMappedTransformedIOPort<char*, char*>::derive_from(const NamedIO& other) const
{
	// A plain text port is rebased onto; another transformed one is cloned instead, under this
	// port's name and role.
	return derive_transformed<MemoryMappedTransformedIOPort, MemoryMappedIOPort<char*>>(*this, other, true);
}

std::unique_ptr<NamedIO>
MemoryMappedTransformedIOPort<char*, char*>::derive_output_from(const NamedIO& other) const
{
	// With false the clone keeps other's role; a rebased copy has this port's role either way.
	return derive_transformed<MemoryMappedTransformedIOPort, MemoryMappedIOPort<char*>>(*this, other, false);
}
