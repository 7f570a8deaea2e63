/*
 * Builds zeroed input and output blocks in host memory and writes the directories that tell where
 * each section begins. allocate has to come first, because index_input sizes the image section
 * from the stored configuration. index_input can then be repeated with other section sizes; it
 * rewrites the input directory and moves no section bytes.
 */
#include "image_processing_mem.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "block_errors.h"
#include "fpga_data.h"

namespace {

IdHeader* directory(char* block)
{
	return reinterpret_cast<IdHeader*>(block);
}

void require_directory_room(size_t size)
{
	// Without this check the subtraction of the directory size in allocate would wrap for a
	// smaller output block.
	if (size < ID_HEADER_DATA_OFFSET)
		throw SizeMismatch(ID_HEADER_DATA_OFFSET, uint32_t(size));
}

} // namespace

void ImageProcessingMem::allocate(size_t input_size, size_t output_size, const ipsm_acq_config_versioned& config)
{
	require_directory_room(input_size);
	require_directory_room(output_size);
	// All three objects are built in locals, so a failed allocation leaves the current blocks
	// untouched; the trailing parentheses zero the bytes.
	std::unique_ptr<char[]> in(new char[input_size]());
	std::unique_ptr<char[]> out(new char[output_size]());
	std::unique_ptr<ipsm_acq_config_versioned> copy(new ipsm_acq_config_versioned(config));

	IdHeader_init(directory(out.get()));
	// The single result section fills the rest of the block: 4096 bytes leave 3584 after the
	// 512-byte directory.
	DataId_write(directory(out.get()), DATA_ID_RESULTS, ID_HEADER_DATA_OFFSET,
		     uint32_t(output_size - ID_HEADER_DATA_OFFSET));

	// From here on nothing can throw, so blocks, configuration and sizes change together.
	input = std::move(in);
	output = std::move(out);
	this->config = std::move(copy);
	this->input_size = input_size;
	this->output_size = output_size;
	active = true;
}

char* ImageProcessingMem::index_input(size_t inputs, size_t sec5, size_t sec3, size_t sec4)
{
	if (!allocated())
		throw std::logic_error("ImageProcessingMem::index_input: allocated()");
	if (!active)
		throw std::logic_error("ImageProcessingMem::index_input: active");
	// The configuration may come from a client; summed in 64 bits so that
	// no size wraps where size_t has 32.
	const uint64_t image = uint64_t(config->v100.imageWidthMax) * config->v100.imageHeightMax;
	const uint64_t required = uint64_t(ID_HEADER_DATA_OFFSET) + inputs + sec5 + sec3 + sec4 + image;
	// Tested before the directory is touched; the reported requirement is capped at UINT32_MAX
	// because the error carries 32-bit sizes.
	if (input_size < required)
		throw SizeMismatch(uint32_t(std::min<uint64_t>(required, UINT32_MAX)), uint32_t(input_size));

	IdHeader* dir = directory(input.get());
	IdHeader_init(dir);
	uint32_t offset = ID_HEADER_DATA_OFFSET;
	// Array order sets the layout and differs from the parameter order. With sec5 16, sec3 8,
	// inputs 32, sec4 4 and a 640 x 480 image, the sections start at 512, 528, 536, 568 and 572,
	// and the returned address is 307772 bytes into the block.
	const struct {
		uint16_t id;
		size_t length;
	} sections[] = {
		{DATA_ID_BMP_SPACE, sec5}, {DATA_ID_NETTIME, sec3}, {DATA_ID_CYCLIC, inputs},
		{DATA_ID_STATISTICS, sec4}, {DATA_ID_IMAGE, size_t(image)},
	};
	for (const auto& s : sections) {
		DataId_write(dir, s.id, offset, uint32_t(s.length));
		offset += uint32_t(s.length);
	}
	return input.get() + offset;
}

char* ImageProcessingMem::index_input()
{
	return index_input(DATA_ID_CYCLIC_LEN, DATA_ID_BMP_SPACE_LEN, DATA_ID_NETTIME_LEN, DATA_ID_STATISTICS_LEN);
}

std::ostream& operator<<(std::ostream& os, const ImageProcessingMem& mem)
{
	os << "ImageProcessingMem : active " << int(mem.active) << " input:" << static_cast<const void*>(mem.input.get())
	   << " output " << static_cast<const void*>(mem.output.get()) << " config "
	   << static_cast<const void*>(mem.config.get()) << " -- input_size " << mem.input_size << " output_size "
	   << mem.output_size << std::endl;
	return os;
}
