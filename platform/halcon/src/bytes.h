// Little-endian byte writer and bounds-checked reader for the serialized
// formats; the reader refuses truncated input with H_ERR_FORMAT.
#ifndef HALCON_STANDIN_BYTES_H
#define HALCON_STANDIN_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace HalconCpp::detail {

class ByteWriter {
public:
	void u8(uint8_t v) { b_.push_back(v); }
	void u16(uint16_t v) { little(v, 2); }
	void u32(uint32_t v) { little(v, 4); }
	void u64(uint64_t v) { little(v, 8); }
	void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
	void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
	void f64(double v);
	void bytes(const void* p, std::size_t n);
	void text(const std::string& s); // u32 length, then the bytes
	// Overwrites the u32 at pos (for lengths known only at the end).
	void patch_u32(std::size_t pos, uint32_t v);
	std::size_t size() const { return b_.size(); }
	std::vector<uint8_t>& buffer() { return b_; }

private:
	void little(uint64_t v, int n);
	std::vector<uint8_t> b_;
};

class ByteReader {
public:
	ByteReader(const uint8_t* p, std::size_t n, const char* proc)
		: p_(p), n_(n), proc_(proc) {}
	uint8_t u8();
	uint16_t u16();
	uint32_t u32();
	uint64_t u64();
	int32_t i32() { return static_cast<int32_t>(u32()); }
	int64_t i64() { return static_cast<int64_t>(u64()); }
	double f64();
	const uint8_t* take(std::size_t n);
	std::string text();
	// Throws unless count records of at least min_size bytes can remain.
	void require(std::size_t count, std::size_t min_size);
	std::size_t left() const { return n_ - pos_; }
	[[noreturn]] void corrupt(const std::string& what) const;
	const char* proc() const { return proc_; }

private:
	uint64_t little(int n);
	const uint8_t* p_;
	std::size_t n_;
	std::size_t pos_ = 0;
	const char* proc_;
};

} // namespace HalconCpp::detail

#endif
