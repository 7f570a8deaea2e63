/*
 * Builds complete BMP files in memory, grey ones from raw bytes and colour ones from a HALCON
 * image. Both constructors size the zeroed buffer first, then write the headers and then the
 * pixels. That order matters, because the file size in the header is taken from the buffer, and
 * bytes no one writes count on being 0.
 */
#include "bmp_wrapper.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr uint32_t headers_size = 54;
constexpr uint32_t palette_size = 256 * 4;

void put16(uint8_t* p, uint16_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
}

// Least significant byte first, as BMP wants it on any host: 1078 (0x436) becomes 36 04 00 00.
void put32(uint8_t* p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// File and information headers; the rest of the 54 bytes stays 0.
void write_headers(uint8_t* p, uint32_t file_size, uint32_t pixel_offset, int32_t width,
		   int32_t height, uint16_t bits)
{
	p[0] = 'B';
	p[1] = 'M';
	put32(p + 2, file_size);
	put32(p + 10, pixel_offset);
	put32(p + 14, 40);
	put32(p + 18, static_cast<uint32_t>(width));
	put32(p + 22, static_cast<uint32_t>(height));
	put16(p + 26, 1);
	put16(p + 28, bits);
}

// The sum is made in 64 bits, so that a file too large for the header's 32-bit size field is
// refused here instead of wrapping to a small allocation.
size_t checked_size(uint64_t pixel_bytes, uint32_t headers)
{
	uint64_t total = pixel_bytes + headers;
	if (total > UINT32_MAX)
		throw std::length_error("BMP of " + std::to_string(total) + " bytes exceeds 4 GiB");
	return static_cast<size_t>(total);
}

} // namespace

BmpWrapper::BmpWrapper(const void* pixels, const ipsm_acq_config_versioned& config)
{
	const uint32_t w = config.v100.imageWidth;
	const uint32_t h = config.v100.imageHeight;
	// 54 + 1024 = 1078, where the pixels start; a 640 x 480 image makes a file of 307200 + 1078 =
	// 308278 bytes.
	const uint32_t offset = headers_size + palette_size;
	data_.assign(checked_size(uint64_t(w) * h, offset), 0);

	uint8_t* p = data_.data();
	write_headers(p, size(), offset, static_cast<int32_t>(w), -static_cast<int32_t>(h), 8);
	for (uint32_t i = 0; i < 256; i++) {
		uint8_t* entry = p + headers_size + 4 * i;
		// Equal blue, green and red make entry i the grey value i; the fourth byte stays 0.
		entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
	}
	// Without pixels the source pointer is not touched, so it may then be null.
	if (w && h)
		std::memcpy(p + offset, pixels, size_t(w) * h);
}

BmpWrapper::BmpWrapper(const HalconCpp::HImage& image)
{
	void* red = nullptr;
	void* green = nullptr;
	void* blue = nullptr;
	HalconCpp::Hlong w = 0, h = 0;
	image.GetImagePointer3(&red, &green, &blue, &type_, &w, &h);
	width_ = static_cast<int32_t>(w);
	height_ = static_cast<int32_t>(h);

	const uint32_t stride = bmp_row_stride(static_cast<uint32_t>(w));
	data_.assign(checked_size(uint64_t(stride) * uint64_t(h), headers_size), 0);
	write_headers(data_.data(), size(), headers_size, width_, height_, 24);
	interleave_planes(static_cast<const uint8_t*>(red), static_cast<const uint8_t*>(green),
			  static_cast<const uint8_t*>(blue), data_.data() + headers_size,
			  data_.size() - headers_size, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
}

uint32_t bmp_row_stride(uint32_t width)
{
	// Adding 3 and clearing the two low bits rounds up: width 5 gives 15 + 3 = 18, then 16, while
	// width 4 stays at 12.
	return (3 * width + 3) & ~3u;
}

void interleave_planes(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
		       uint8_t* destination, size_t destination_length, uint32_t width, uint32_t height)
{
	const size_t stride = bmp_row_stride(width);
	// Checked before the first write, so a short destination is left untouched.
	if (destination_length < stride * height)
		throw std::length_error("interleave_planes(): destination of " +
					std::to_string(destination_length) + " bytes, " +
					std::to_string(stride * height) + " needed");
	std::memset(destination, 0, destination_length);
	for (uint32_t r = 0; r < height; r++) {
		// Reverses the row order: with height 3, destination row 0 comes from source row 2. Source
		// rows are unpadded, hence width here and stride below.
		const size_t source = size_t(height - 1 - r) * width;
		uint8_t* row = destination + size_t(r) * stride;
		for (uint32_t x = 0; x < width; x++) {
			row[3 * x] = blue[source + x];
			row[3 * x + 1] = green[source + x];
			row[3 * x + 2] = red[source + x];
		}
	}
}
