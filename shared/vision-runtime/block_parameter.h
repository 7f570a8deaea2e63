// BlockParameter: what every parameter laid out in a block shares, whatever
// its stored type: name, byte offset, element count and role, the range
// checks of raw element access, the block layout and the printed line.
// Parameter<T,U> and Parameter<char*, char*> derive from it.
#ifndef VISION_BLOCK_PARAMETER_H
#define VISION_BLOCK_PARAMETER_H

#include <cstddef>
#include <string>

#include "parametric.h"

// Whether a size or offset of this host needs more than 32 bits (never on
// the camera, where size_t is 32 bits wide).
inline bool exceeds_32_bits(size_t v)
{
	if constexpr (sizeof(size_t) > 4)
		return v > 0xffffffffu;
	else
		return false;
}

class BlockParameter : public Parametric {
public:
	const std::string& name() const override { return name_; }
	IORole role() const override { return role_; }
	void set_role(IORole role) override { role_ = role; }
	unsigned offset() const override { return offset_; }
	unsigned count() const override { return count_; }
	// (offset, count times the element size)
	memory_impact extent() const override;

	// The offset given is the parameter's place in its block, 0 included:
	// placement no longer lays it at the cursor. Parameters made from ports
	// and from descriptions that name an offset are made so; copies keep it.
	void keep_offset() { offset_kept_ = true; }
	bool offset_kept() const { return offset_kept_; }

	// All elements as one text; std::logic_error "Parameter not setup
	// yet!" when not set up.
	virtual std::string to_string() const = 0;

protected:
	// A byte size of the array beyond 32 bits is refused
	// (std::invalid_argument): the camera cannot address it.
	BlockParameter(const std::string& name, unsigned offset, unsigned count, IORole role,
		       size_t element_size);
	BlockParameter(const BlockParameter& other) = default;

	// Bytes of one element.
	virtual size_t element_size() const = 0;

	// The checks of get and set ("get" or "set" for op), in their order:
	// set up, start inside the array, window inside the array (the sum
	// start + count formed without wrap-around).
	void check_window(const char* op, bool setup, size_t start, size_t count) const;

	// The printed line: prefix, name, values (or the not-set-up marker),
	// sizes, offset and the banks that placed and manage the parameter.
	std::ostream& print_block(std::ostream& os, const char* prefix) const;

	// The offset place gives for this cursor: the parameter's own, or the
	// cursor rounded up to alignment when it has none (offset 0 not kept).
	size_t offset_for(size_t cursor, size_t alignment) const;
	// count() elements of element_size bytes at offset; refused
	// (std::logic_error) where the size or the end wraps around.
	memory_impact checked_extent(size_t offset, size_t element_size) const;

	// The offset placement gives; beyond 32 bits it is refused.
	void take_offset(size_t offset);
	// clone_with: the engaged members replace the copied ones.
	void override_with(const boost::optional<std::string>& name,
			   const boost::optional<unsigned>& offset,
			   const boost::optional<unsigned>& count,
			   const boost::optional<IORole>& role);

	static void check_byte_size(const std::string& name, unsigned count, size_t element_size);

private:
	std::string name_;
	unsigned offset_;	// 0: not placed yet, unless kept
	bool offset_kept_ = false;
	unsigned count_;
	IORole role_;
};

#endif
