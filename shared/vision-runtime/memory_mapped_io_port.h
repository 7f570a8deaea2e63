// MemoryMappedIOPort<T>: a port over count elements of an integer stored
// type T (unsigned char, signed char, unsigned short, short, unsigned int,
// int) at a byte offset of a block, with an optional default. Its parameter
// is a Parameter<T,T> with identity conversions.
//
// TypeInfo<T> holds the byte size of the range. It stays count times
// sizeof(T) except after a transformed port takes over another port's
// range (MemoryMappedTransformedIOPort): count() answers the byte size
// divided by sizeof(T), print and make_parameter use the count as built.
//
// The OCTET text ports MemoryMappedIOPort<char*> are specializations in
// string_io_port.h, included at the end.
#ifndef VISION_MEMORY_MAPPED_IO_PORT_H
#define VISION_MEMORY_MAPPED_IO_PORT_H

#include <cstdint>
#include <type_traits>

#include <boost/optional.hpp>

#include "io_port.h"

// A default as ports read it from an XML text or attribute: a 32-bit
// number, signed for signed T, of which T keeps the low bits; no text 0.
template <class T, class Text>
T port_default_from(const Text& text)
{
	if constexpr (std::is_signed<T>::value)
		return static_cast<T>(text.as_int(0));
	else
		return static_cast<T>(text.as_uint(0));
}

template <class T>
struct TypeInfo {
	uint32_t size_;
};

template <class T>
class MemoryMappedIOPort : public IOPort, public TypeInfo<T> {
public:
	// A range whose byte size or end leaves 32 bits is refused
	// (std::runtime_error naming the port).
	MemoryMappedIOPort(const std::string& name, IORole role, unsigned number, unsigned offset,
			   unsigned count);

	// The entry's text, then " @offset+(bytes*count=size)=end".
	std::ostream& print(std::ostream& os) const override;
	std::unique_ptr<NamedIO> clone(OptionalName name = boost::none, OptionalRole role = boost::none,
				       OptionalNumber number = boost::none) const override;
	// The element's text as a 32-bit number (signed for signed T), its low
	// bits kept; no text gives 0. Replaces an earlier default.
	void set_default(const pugi::xml_text& text) override;

	uint32_t offset() const override { return offset_; }
	void set_offset(uint32_t offset) override { offset_ = offset; }
	int32_t block_id() const override { return block_id_; }
	uint32_t byte_size() const override { return this->size_; }
	uint32_t count() const override { return this->size_ / sizeof(T); }
	std::shared_ptr<Parametric> make_parameter() const override;
	void apply_default(Parametric& parameter) const override;
	std::unique_ptr<IOPort> clone_for_role(OptionalName name = boost::none, OptionalRole role = boost::none,
					       OptionalNumber number = boost::none) const override;

	const boost::optional<T>& default_value() const { return default_; }
	void set_default_value(const T& value) { default_ = value; }
	// Takes over other's range (offset, count, block id), default,
	// variables mark and origin; the byte size stays this port's.
	void rebase_on(const MemoryMappedIOPort& other);

protected:
	MemoryMappedIOPort(const MemoryMappedIOPort&) = default;

	// What clone and clone_for_role copy besides the constructor's
	// arguments.
	void copy_state_from(const MemoryMappedIOPort& source, bool origin);
	// A plain copy; its origin is this port's, or follows its role.
	std::unique_ptr<MemoryMappedIOPort> copy_as(OptionalName name, OptionalRole role, OptionalNumber number,
						    bool keep_origin) const;

	uint32_t offset_;
	uint32_t count_;
	int32_t block_id_ = -1;
	boost::optional<T> default_;
};

#define VISION_PORT_STORED_TYPES(X)                                           \
	X(unsigned char)                                                      \
	X(signed char)                                                        \
	X(unsigned short)                                                     \
	X(short)                                                              \
	X(unsigned int)                                                       \
	X(int)

#define VISION_EXTERN_PORT(T) extern template class MemoryMappedIOPort<T>;
VISION_PORT_STORED_TYPES(VISION_EXTERN_PORT)
#undef VISION_EXTERN_PORT

#include "string_io_port.h"

#endif
