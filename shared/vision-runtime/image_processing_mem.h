// ImageProcessingMem: host copies of an input block and a result block, laid
// out as the FPGA lays out its buffers (a DataId directory in the first 512
// bytes, then the sections), with a copy of the acquisition configuration
// that fixes the image section. A program works on them instead of the FPGA
// buffers while a configuration tool drives it over the websocket.
//
// Input block as index_input lays it out (W x H: imageWidthMax x
// imageHeightMax of the configuration copy):
//   DataId 5 at 512 (header area of diagnosis images), 3 (net time),
//   2 (port inputs), 4 (statistics), 1 (image, W x H bytes), contiguous.
// Result block: DataId 256 from 512 to the end.
#ifndef VISION_IMAGE_PROCESSING_MEM_H
#define VISION_IMAGE_PROCESSING_MEM_H

#include <cstddef>
#include <iosfwd>
#include <memory>

#include "block_binding.h"
#include "online_vsm.h"

class ImageProcessingMem {
public:
	// Inactive, no blocks, sizes 0.
	ImageProcessingMem() = default;
	ImageProcessingMem(const ImageProcessingMem&) = delete;
	ImageProcessingMem& operator=(const ImageProcessingMem&) = delete;

	// Zeroed blocks of these sizes (replacing any held), a copy of the
	// configuration, active set, and the result directory. A block
	// smaller than its 512-byte directory is refused (SizeMismatch {512,
	// size}) before anything changes.
	void allocate(size_t input_size, size_t output_size, const ipsm_acq_config_versioned& config);
	// Lays the input block's directory out anew (sections 5, 3, 2, 4, then
	// the image; the section bytes are left as they are) and answers the
	// address just past the image section. Needs allocated blocks and
	// active (std::logic_error otherwise); an input block too small:
	// SizeMismatch {required, input_size}, the directory left as it was.
	char* index_input(size_t inputs, size_t sec5, size_t sec3, size_t sec4);
	// index_input with the section sizes of the FPGA's input blocks.
	char* index_input();

	bool allocated() const { return input && output && config; }
	DataBlock input_block() const { return {input.get(), input_size}; }
	DataBlock output_block() const { return {output.get(), output_size}; }

	bool active = false;
	std::unique_ptr<char[]> input;
	std::unique_ptr<char[]> output;
	std::unique_ptr<ipsm_acq_config_versioned> config;
	size_t input_size = 0;
	size_t output_size = 0;
};

// "ImageProcessingMem : active 1 input:0x.. output 0x.. config 0x.. --
// input_size N output_size M", a line end, flushed.
std::ostream& operator<<(std::ostream& os, const ImageProcessingMem& mem);

#endif
