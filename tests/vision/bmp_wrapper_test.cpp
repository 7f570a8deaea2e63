/*
 * Checks the BMP files that BmpWrapper builds in memory, either from a raw grey buffer with its
 * configuration or from a three-channel HALCON image. The headers are read back from the finished
 * bytes, so the tests see what a BMP reader sees. Grey files carry a palette and top-down rows,
 * colour files bottom-up BGR rows filled up to four bytes. The last test calls the interleaving
 * step alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bmp_wrapper.h"

using namespace HalconCpp;

namespace {

// Puts the little-endian value together from single bytes, because fields such as the file size at
// offset 2 are not aligned. Each byte is widened first, so that the shift by 24 does not reach the
// sign bit of an int.
uint32_t u32(const uint8_t* p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t u16(const uint8_t* p)
{
	return uint16_t(p[0] | p[1] << 8);
}

// What a BMP reader takes from the headers.
struct Parsed {
	uint32_t file_size, pixel_offset, info_size;
	int32_t width, height;
	uint16_t planes, bits;
};

Parsed parse(const BmpWrapper& b)
{
	const uint8_t* d = b.data();
	EXPECT_EQ(d[0], 'B');
	EXPECT_EQ(d[1], 'M');
	return Parsed{u32(d + 2), u32(d + 10), u32(d + 14), int32_t(u32(d + 18)),
		      int32_t(u32(d + 22)), u16(d + 26), u16(d + 28)};
}

ipsm_acq_config_versioned config(uint16_t w, uint16_t h)
{
	ipsm_acq_config_versioned c{};
	c.v100.version = 100;
	c.v100.imageWidth = w;
	c.v100.imageHeight = h;
	return c;
}

} // namespace

TEST(BmpWrapper, GreyImageParsesBackToItsPixels)
{
	const uint16_t w = 640, h = 480;
	std::vector<uint8_t> pixels(size_t(w) * h);
	// The row number is added because 640 * 7 is 128 modulo 256: with i * 7 alone, rows 0 and 2
	// would be equal and a mix-up would pass.
	for (size_t i = 0; i < pixels.size(); i++)
		pixels[i] = uint8_t(i * 7 + i / w);
	BmpWrapper b(pixels.data(), config(w, h));

	const Parsed p = parse(b);
	// 1078 is 14 bytes of file header, 40 of info header and 256 palette entries of 4 bytes.
	EXPECT_EQ(b.size(), 640u * 480 + 1078);
	EXPECT_EQ(p.file_size, b.size());
	EXPECT_EQ(p.pixel_offset, 1078u);
	EXPECT_EQ(p.info_size, 40u);
	EXPECT_EQ(p.width, 640);
	EXPECT_EQ(p.height, -480); // top-down rows
	EXPECT_EQ(p.planes, 1);
	EXPECT_EQ(p.bits, 8);
	EXPECT_EQ(u32(b.data() + 6), 0u);
	for (int i = 30; i < 54; i++)
		EXPECT_EQ(b.data()[i], 0) << i;
	// Entry i has the same blue, green and red, so a pixel value shows as that grey: 200 gives
	// 0x00c8c8c8.
	for (uint32_t i = 0; i < 256; i++)
		EXPECT_EQ(u32(b.data() + 54 + 4 * i), i | i << 8 | i << 16) << i;
	EXPECT_EQ(std::memcmp(b.data() + p.pixel_offset, pixels.data(), pixels.size()), 0);
	EXPECT_EQ(b.file_header(), b.data());
	EXPECT_EQ(b.info_header(), b.data() + 14);
	// Size and type are filled in from an HImage only; for a raw buffer the dimensions stand in
	// the header alone.
	EXPECT_EQ(b.width(), 0);
	EXPECT_TRUE(b.type().IsEmpty());
}

TEST(BmpWrapper, GreyRowsAreNotPaddedAndAnEmptyImageHasHeadersOnly)
{
	const uint8_t px[6] = {1, 2, 3, 4, 5, 6};
	BmpWrapper odd(px, config(3, 2));
	EXPECT_EQ(odd.size(), 1078u + 6);
	EXPECT_EQ(std::memcmp(odd.data() + 1078, px, 6), 0);

	BmpWrapper none(nullptr, config(0, 0));
	EXPECT_EQ(none.size(), 1078u);
	EXPECT_EQ(parse(none).file_size, 1078u);

	BmpWrapper copy = odd;
	EXPECT_NE(copy.data(), odd.data());
	EXPECT_EQ(std::memcmp(copy.data(), odd.data(), odd.size()), 0);
	// The header pointer of a copy must lead into its own buffer, not into that of the source.
	EXPECT_EQ(copy.info_header(), copy.data() + 14);
}

TEST(BmpWrapper, ColourImageIsBottomUpBgrWithPaddedRows)
{
	// The stride is 3 * width rounded up to a multiple of 4: 9 to 12, 12 stays, 15 to 16, 21 to
	// 24.
	const struct {
		uint32_t width, height, stride;
	} cases[] = {{3, 2, 12}, {4, 3, 12}, {5, 2, 16}, {7, 1, 24}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.width);
		std::vector<uint8_t> r(c.width * c.height), g(r.size()), b(r.size());
		// At most 12 pixels per case keep the three value ranges apart, so swapped channels are
		// noticed.
		for (size_t i = 0; i < r.size(); i++) {
			r[i] = uint8_t(10 + i);
			g[i] = uint8_t(100 + i);
			b[i] = uint8_t(200 + i);
		}
		HImage image;
		image.GenImage3("byte", c.width, c.height, r.data(), g.data(), b.data());
		BmpWrapper bmp(image);

		EXPECT_EQ(bmp_row_stride(c.width), c.stride);
		const Parsed p = parse(bmp);
		EXPECT_EQ(bmp.size(), c.stride * c.height + 54);
		EXPECT_EQ(p.file_size, bmp.size());
		EXPECT_EQ(p.pixel_offset, 54u);
		EXPECT_EQ(p.width, int32_t(c.width));
		EXPECT_EQ(p.height, int32_t(c.height));
		EXPECT_EQ(p.bits, 24);
		EXPECT_EQ(bmp.width(), int32_t(c.width));
		EXPECT_EQ(bmp.height(), int32_t(c.height));
		EXPECT_EQ(bmp.type(), HString("byte"));
		for (uint32_t row = 0; row < c.height; row++) {
			const uint8_t* line = bmp.data() + 54 + row * c.stride;
			// The first line in the file is the last image row: with height 2 and width 3, row 0
			// starts at pixel 3.
			const size_t src = size_t(c.height - 1 - row) * c.width;
			for (uint32_t x = 0; x < c.width; x++) {
				EXPECT_EQ(line[3 * x], b[src + x]);
				EXPECT_EQ(line[3 * x + 1], g[src + x]);
				EXPECT_EQ(line[3 * x + 2], r[src + x]);
			}
			for (uint32_t pad = 3 * c.width; pad < c.stride; pad++)
				EXPECT_EQ(line[pad], 0);
		}
	}
}

TEST(BmpWrapper, InterleavingRefusesAShortDestination)
{
	uint8_t plane[4] = {};
	std::vector<uint8_t> dst(12);
	// 12 bytes would hold four pixels without padding, but two padded rows of 8 need 16.
	EXPECT_THROW(interleave_planes(plane, plane, plane, dst.data(), dst.size(), 2, 2),
		     std::length_error);
	// The filler shows that the padding bytes are written too, not just the pixels.
	dst.assign(16, 0xee);
	interleave_planes(plane, plane, plane, dst.data(), dst.size(), 2, 2);
	EXPECT_EQ(dst, std::vector<uint8_t>(16, 0));
}
