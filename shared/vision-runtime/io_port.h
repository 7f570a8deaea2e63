// IOPort: a named entry with a byte range of a data block. A port never
// points into a block and never reads or writes block bytes: it makes the
// typed parameter that views its range once a bank places it.
#ifndef VISION_IO_PORT_H
#define VISION_IO_PORT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "named_io.h"
#include "parametric.h"

class IOPort : public NamedIO {
public:
	using NamedIO::NamedIO;

	// Byte offset of element 0 in its block.
	virtual uint32_t offset() const = 0;
	virtual void set_offset(uint32_t offset) = 0;
	virtual int32_t block_id() const = 0;
	virtual uint32_t byte_size() const = 0;
	// Byte size divided by the bytes of one element.
	virtual uint32_t count() const = 0;
	// A new parameter over the port's range (not placed, no data); it keeps
	// the port's offset, 0 included.
	virtual std::shared_ptr<Parametric> make_parameter() const = 0;
	// Writes the default, when the port has one, into element 0 of the
	// parameter; the parameter's errors pass through.
	virtual void apply_default(Parametric& parameter) const = 0;
	// A plain port of this stored type (no transform, no table) whose
	// origin follows its role.
	virtual std::unique_ptr<IOPort> clone_for_role(OptionalName name = boost::none,
						       OptionalRole role = boost::none,
						       OptionalNumber number = boost::none) const = 0;

protected:
	IOPort(const IOPort&) = default;

	// Hands value (size bytes) to the parameter as element 0, from a zeroed
	// scratch element at least as large as the parameter's own elements,
	// so that no parameter reads past what is handed to it.
	static void write_element0(Parametric& parameter, const void* value, size_t size);
};

#endif
