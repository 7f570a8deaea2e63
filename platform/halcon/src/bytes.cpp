/*
 * Turns integers, doubles, blocks and strings into bytes with the low byte first, and reads them
 * back. Both sides shift values instead of copying them, so the host's byte order does not matter.
 * Every read goes through take(), which checks the remaining length before moving the position.
 */
#include "bytes.h"

#include <cstring>

#include "error.h"

namespace HalconCpp::detail {

void ByteWriter::little(uint64_t v, int n)
{
	for (int i = 0; i < n; i++)
		u8(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::f64(double v)
{
	uint64_t bits;
	// Copying the bit pattern keeps NaN payloads and negative zero exact.
	std::memcpy(&bits, &v, sizeof bits);
	u64(bits);
}

void ByteWriter::bytes(const void* p, std::size_t n)
{
	const uint8_t* s = static_cast<const uint8_t*>(p);
	b_.insert(b_.end(), s, s + n);
}

void ByteWriter::text(const std::string& s)
{
	u32(static_cast<uint32_t>(s.size()));
	bytes(s.data(), s.size());
}

// The four bytes at pos must already be written: this overwrites in place and does not grow the
// buffer.
void ByteWriter::patch_u32(std::size_t pos, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		b_[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

void ByteReader::corrupt(const std::string& what) const
{
	raise(proc_, "serialized data corrupt: " + what, H_ERR_FORMAT);
}

const uint8_t* ByteReader::take(std::size_t n)
{
	// Comparing with left() rather than adding n to pos_ avoids overflow for a huge n.
	if (n > left())
		corrupt("truncated");
	const uint8_t* p = p_ + pos_;
	pos_ += n;
	return p;
}

uint8_t ByteReader::u8()
{
	return *take(1);
}

uint64_t ByteReader::little(int n)
{
	const uint8_t* p = take(size_t(n));
	uint64_t v = 0;
	// Starts at the last, highest byte: 34 12 gives 0x12, then 0x1234.
	for (int i = n - 1; i >= 0; i--)
		v = (v << 8) | p[i];
	return v;
}

uint16_t ByteReader::u16()
{
	return static_cast<uint16_t>(little(2));
}

uint32_t ByteReader::u32()
{
	return static_cast<uint32_t>(little(4));
}

uint64_t ByteReader::u64()
{
	return little(8);
}

double ByteReader::f64()
{
	uint64_t bits = u64();
	double v;
	std::memcpy(&v, &bits, sizeof v);
	return v;
}

std::string ByteReader::text()
{
	uint32_t n = u32();
	const uint8_t* p = take(n);
	return std::string(reinterpret_cast<const char*>(p), n);
}

void ByteReader::require(std::size_t count, std::size_t min_size)
{
	// Dividing avoids overflow in count * min_size. With 20 bytes left and 12-byte records, 20 /
	// 12 is 1, so a count of 2 is refused.
	if (min_size != 0 && count > left() / min_size)
		corrupt("count exceeds the data");
}

} // namespace HalconCpp::detail
