// Test helpers around JPEG images: a grey test frame, decoding with
// libjpeg and the PSNR between two grey images.
#ifndef TESTS_IMXVPU_JPEG_CHECK_H
#define TESTS_IMXVPU_JPEG_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jpegcheck {

// A grey frame with gradients, edges and mild noise: what a camera sees.
std::vector<uint8_t> testFrame(unsigned width, unsigned height, unsigned seed = 1);

struct Decoded {
	bool ok = false;
	std::string error;
	unsigned width = 0, height = 0, components = 0;
	std::vector<uint8_t> pixels;	// rows of width * components bytes
};

Decoded decode(const uint8_t *jpeg, size_t len);

// Peak signal-to-noise ratio in dB of b against a (equal sizes); 99 when equal.
double psnr(const uint8_t *a, const uint8_t *b, size_t n);

}  // namespace jpegcheck

#endif
