/*
 * Keeps a parameter's name, offset, element count and role, and checks the arithmetic on them
 * before it can wrap. The constructor and override_with hold the byte size within 32 bits. For
 * placement, offset_for picks an offset, checked_extent bounds the range that starts there, and
 * take_offset stores it. check_window guards element access against the count.
 */
#include "block_parameter.h"

#include <cstdint>
#include <ostream>
#include <stdexcept>

#include <boost/multiprecision/cpp_int.hpp>

#include "parameter_bank.h"

namespace {

// Start and count may add up to more than size_t holds; the big integer keeps the sum in the
// message exact.
std::string exact_sum(size_t a, size_t b)
{
	return (boost::multiprecision::cpp_int(a) + b).str();
}

// A null bank prints an empty name and a null address instead of being dereferenced.
void print_bank(std::ostream& os, const char* what, const ParameterBank* bank)
{
	os << what << (bank ? bank->name() : std::string()) << " at "
	   << static_cast<const void*>(bank);
}

} // namespace

BlockParameter::BlockParameter(const std::string& name, unsigned offset, unsigned count,
			       IORole role, size_t element_size)
	: name_(name), offset_(offset), count_(count), role_(role)
{
	check_byte_size(name, count, element_size);
}

void BlockParameter::check_byte_size(const std::string& name, unsigned count, size_t element_size)
{
	// Dividing the limit keeps the test itself from overflowing: with 8-byte elements 536870911
	// pass and 536870912 throw. Size 0 is let through first, as it cannot be a divisor.
	if (element_size != 0 && count > UINT32_MAX / element_size)
		throw std::invalid_argument("parameter '" + name + "': " + std::to_string(count) +
					    " elements of " + std::to_string(element_size) +
					    " bytes exceed 4294967295 bytes");
}

void BlockParameter::take_offset(size_t offset)
{
	// Must precede the narrowing cast, which would turn 4294967296 into 0.
	if (exceeds_32_bits(offset))
		throw std::logic_error("Parameter::place(): parameter '" + name_ + "' at offset " +
				       std::to_string(offset) + " beyond 32 bits");
	offset_ = static_cast<unsigned>(offset);
}

void BlockParameter::override_with(const boost::optional<std::string>& name,
				   const boost::optional<unsigned>& offset,
				   const boost::optional<unsigned>& count,
				   const boost::optional<IORole>& role)
{
	if (name)
		name_ = *name;
	if (offset)
		offset_ = *offset;
	if (count) {
		// The name is already replaced, so the message carries the new one; a refused count leaves
		// the old count in place.
		check_byte_size(name_, *count, element_size());
		count_ = *count;
	}
	if (role)
		role_ = *role;
}

memory_impact BlockParameter::extent() const
{
	return {offset_, size_t(count_) * element_size()};
}

void BlockParameter::check_window(const char* op, bool setup, size_t start, size_t count) const
{
	const std::string prefix = std::string("Parameter::") + op + "(): ";
	if (!setup)
		throw std::logic_error(prefix + "Parameter not setup yet!");
	// A start equal to the count is refused even for zero elements, so a parameter without
	// elements has no valid window.
	if (start >= count_)
		throw std::logic_error(prefix + "start index out of bounds! (" + std::to_string(start) +
				       " >= " + std::to_string(count_) + ")");
	// The subtraction cannot wrap because start is below count_ here. With 10 elements, start 8
	// and count 3 fail as 3 > 2, reported as "11 > 10".
	if (count > count_ - start)
		throw std::logic_error(prefix +
				       (op == std::string("get") ? "tried accessing too many array elements! ("
								 : "write beyond end! (") +
				       exact_sum(start, count) + " > " + std::to_string(count_) + ")");
}

std::ostream& BlockParameter::print_block(std::ostream& os, const char* prefix) const
{
	const size_t s = element_size();
	os << prefix << name() << " = ";
	if (is_setup())
		os << to_string();
	else
		os << "<<-not-setup-yet->>";
	os << " (" << count_ * s << " bytes, " << s << " per element, " << count_
	   << " elements) at offset " << offset();
	if (placer())
		print_bank(os, " placed by ", *placer());
	if (manager())
		print_bank(os, " param managed by ", *manager());
	return os;
}

size_t BlockParameter::offset_for(size_t cursor, size_t alignment) const
{
	// An offset that is non-zero or marked as kept is returned as it stands, without alignment; a
	// plain 0 means one is still to be chosen.
	if (offset_ != 0 || offset_kept_)
		return offset_;
	// On the camera size_t is 32 bits: the rounding must not wrap to 0.
	if (cursor > SIZE_MAX - (alignment - 1))
		throw std::logic_error("Parameter::place(): parameter '" + name_ + "' at cursor " +
				       std::to_string(cursor) + " cannot be aligned to " + std::to_string(alignment) +
				       " bytes");
	// Rounds up to a multiple of alignment, which must not be 0: with 4, cursor 13 gives 16 and 16
	// stays 16.
	return (cursor + alignment - 1) / alignment * alignment;
}

memory_impact BlockParameter::checked_extent(size_t offset, size_t element_size) const
{
	// The product is tested first, so the comparison with the space left after offset works on a
	// value that has not wrapped.
	if (element_size != 0 && (count_ > SIZE_MAX / element_size || count_ * element_size > SIZE_MAX - offset))
		throw std::logic_error("Parameter::place(): parameter '" + name_ + "' of " + std::to_string(count_) +
				       " elements of " + std::to_string(element_size) + " bytes at offset " +
				       std::to_string(offset) + " ends beyond the address space");
	return {offset, size_t(count_) * element_size};
}
