// A JPEG image in memory, encoded by the VPU's JPEG encoder from an 8-bit
// grey image and handed to the websocket server, which sends its bytes as
// one binary message. An image in host memory is copied once into a DMA
// buffer; an image in an FPGA buffer is read in place by its physical
// address.
#ifndef VISION_JPG_WRAPPER_H
#define VISION_JPG_WRAPPER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include <imxvpuapi/imxvpuapi.h>

#include "vpu_framebuffer.h"

// Where the pixels are: the memory pointer when it is set, else the
// physical address when it is not 0.
struct PixelSource {
	PixelSource(imx_vpu_phys_addr_t physical, const void* memory)
		: physical(physical), memory(memory) {}

	imx_vpu_phys_addr_t physical;
	const void* memory;
};

class JpgWrapper {
public:
	// Encodes width x height pixels (each taken by magnitude: a negative
	// height marks top-down rows) at quality 1..100. size is the number of
	// bytes at the source: the bytes copied from memory, or the length of
	// the physical memory described; it must hold the image. Throws
	// InvalidJPEGQuality, EncoderInitError, EncoderAllocationError,
	// JPEGEncodingError, or std::domain_error "unknown PixelSource type";
	// whatever fails, nothing stays allocated.
	JpgWrapper(const PixelSource& source, int width, int height, size_t size, int quality);
	JpgWrapper(const JpgWrapper&) = delete;
	JpgWrapper& operator=(const JpgWrapper&) = delete;
	~JpgWrapper();

	const uint8_t* data() const { return data_.get(); }
	uint32_t size() const { return size_; }
	// The encoder's input while encoding; none once construction finished.
	const Framebuffer* framebuffer() const { return framebuffer_.get(); }

private:
	std::unique_ptr<uint8_t[]> data_;
	uint32_t size_ = 0;
	std::unique_ptr<Framebuffer> framebuffer_;
};

// The encoder's acquire-output callback: a new byte array of size bytes,
// stored as the handle and returned (null when memory runs out). With a
// context (a std::unique_ptr<uint8_t[]>) the array is also handed to it, so
// that it is released whatever the encoding's outcome.
void* jpeg_output_buffer(void* context, size_t size, void** handle);

#endif
