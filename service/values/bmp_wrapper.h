// A complete BMP file in memory, handed to the websocket server, which sends
// its bytes as one binary message.
//
// Grey form (8 bits, from the image section of an input block and the
// acquisition block): 54-byte headers, a 256-entry grey palette, then the
// imageHeight rows of imageWidth bytes top-down (negative height field),
// unpadded: clients rely on this layout, which is a conforming BMP only
// when the width is a multiple of 4.
// Colour form (24 bits, from a three-channel HALCON image): rows bottom-up,
// blue, green, red per pixel, each row padded to a multiple of 4 bytes.
#ifndef VISION_BMP_WRAPPER_H
#define VISION_BMP_WRAPPER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "HalconCpp.h"
#include "online_vsm.h"

class BmpWrapper {
public:
	// Copies imageWidth x imageHeight bytes from pixels.
	BmpWrapper(const void* pixels, const ipsm_acq_config_versioned& config);
	// A three-channel byte image; HALCON's error for any other.
	explicit BmpWrapper(const HalconCpp::HImage& image);

	const uint8_t* data() const { return data_.data(); }
	uint32_t size() const { return static_cast<uint32_t>(data_.size()); }
	const uint8_t* file_header() const { return data_.data(); }
	const uint8_t* info_header() const { return data_.data() + 14; }
	// Pixel type, width and height as HALCON reports them: colour form only
	// (empty and 0 for the grey form).
	const HalconCpp::HString& type() const { return type_; }
	int32_t width() const { return width_; }
	int32_t height() const { return height_; }

private:
	HalconCpp::HString type_;
	int32_t width_ = 0;
	int32_t height_ = 0;
	std::vector<uint8_t> data_;
};

// Bytes per row of a 24-bit BMP: 3 x width rounded up to a multiple of 4.
uint32_t bmp_row_stride(uint32_t width);

// Writes the three planes (width x height bytes each, top row first) as
// bottom-up BGR rows of bmp_row_stride(width) bytes into destination, which
// holds destination_length bytes; the padding bytes become 0.
void interleave_planes(const uint8_t* red, const uint8_t* green, const uint8_t* blue,
		       uint8_t* destination, size_t destination_length, uint32_t width,
		       uint32_t height);

#endif
