// The OCTET[n] text ports: count elements of n bytes each, every element a
// text of at most n - 1 characters padded with NUL bytes.
// MemoryMappedIOPort<char*> comes from program lists; its transformed form
// MemoryMappedTransformedIOPort<char*, char*> from function lists carries a
// transform that nothing uses. Both make a Parameter<char*, char*>.
// Included by memory_mapped_io_port.h.
#ifndef VISION_STRING_IO_PORT_H
#define VISION_STRING_IO_PORT_H

#include <string>

#include "memory_mapped_io_port.h"
#include "typed_access.h"

template <class T, class U>
class MemoryMappedTransformedIOPort;

template <>
struct TypeInfo<char*> {
	uint32_t element_size_;	// length_ + 1
	uint32_t size_;		// count times element_size_
};

template <>
class MemoryMappedIOPort<char*> : public IOPort, public TypeInfo<char*> {
public:
	// length: characters of one element without the NUL. A length of
	// 4294967295 (no room for the NUL) and a range beyond 32 bits are
	// refused (std::runtime_error naming the port).
	MemoryMappedIOPort(const std::string& name, IORole role, unsigned number, unsigned offset,
			   unsigned count, unsigned length);

	std::ostream& print(std::ostream& os) const override;
	std::unique_ptr<NamedIO> clone(OptionalName name = boost::none, OptionalRole role = boost::none,
				       OptionalNumber number = boost::none) const override;
	// The element's whole text, any length.
	void set_default(const pugi::xml_text& text) override;

	uint32_t offset() const override { return offset_; }
	void set_offset(uint32_t offset) override { offset_ = offset; }
	int32_t block_id() const override { return -1; }
	uint32_t byte_size() const override { return size_; }
	uint32_t count() const override { return size_ / element_size_; }
	std::shared_ptr<Parametric> make_parameter() const override;
	// Element 0 receives the default cut to the element's characters,
	// NUL-padded; the other elements are left alone.
	void apply_default(Parametric& parameter) const override;
	std::unique_ptr<IOPort> clone_for_role(OptionalName name = boost::none, OptionalRole role = boost::none,
					       OptionalNumber number = boost::none) const override;

	unsigned length() const { return length_; }
	const boost::optional<std::string>& default_value() const { return default_; }
	void set_default_value(const std::string& value) { default_ = value; }
	// Takes over other's offset, count, text length, default, variables
	// mark and origin; element and byte size stay this port's.
	void rebase_on(const MemoryMappedIOPort& other);

protected:
	MemoryMappedIOPort(const MemoryMappedIOPort&) = default;
	void copy_state_from(const MemoryMappedIOPort& source, bool origin);
	std::unique_ptr<MemoryMappedIOPort> copy_as(OptionalName name, OptionalRole role, OptionalNumber number,
						    bool keep_origin) const;

	uint32_t offset_;
	uint32_t count_;
	uint32_t length_;
	boost::optional<std::string> default_;
};

template <>
class MemoryMappedTransformedIOPort<char*, char*> : public MemoryMappedIOPort<char*>,
						     public TypedAccess<char*, char*> {
public:
	MemoryMappedTransformedIOPort(const TypedAccess<char*, char*>& access, const std::string& name,
				      IORole role, unsigned number, unsigned offset, unsigned count,
				      unsigned length);

	std::unique_ptr<NamedIO> clone(OptionalName name = boost::none, OptionalRole role = boost::none,
				       OptionalNumber number = boost::none) const override;
	std::unique_ptr<NamedIO> derive_from(const NamedIO& other) const override;
	std::unique_ptr<NamedIO> derive_output_from(const NamedIO& other) const override;

	std::unique_ptr<MemoryMappedTransformedIOPort> clone_transformed(OptionalName name = boost::none,
									 OptionalRole role = boost::none,
									 OptionalNumber number = boost::none) const;
};

#endif
