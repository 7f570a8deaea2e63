// A sample program loaded as the runtime loads it, with heap blocks laid out
// as the FPGA lays out its buffers: an input block (port inputs, net time,
// a constant-grey image of 64 x 48) and a result block.
#ifndef TESTS_VISION_PROGRAM_PROGRAM_RUN_H
#define TESTS_VISION_PROGRAM_PROGRAM_RUN_H

#include <cstring>
#include <memory>
#include <string>

#include "fpga_data.h"
#include "image_processing_mem.h"
#include "program_dir.h"
#include "sample_program.h"
#include "vision_program.h"

// Outputs of the sample program in its result section.
constexpr size_t status_at = 0, cycle_time_at = 2, net_time_at = 4, mean_grey_at = 8, count_at = 10;
constexpr size_t result_size = 4096;

// A value of the result section of a result block.
template <class T>
T result_value(const char* block, size_t at)
{
	T v;
	std::memcpy(&v, block + 512 + at, sizeof v);
	return v;
}

inline ipsm_acq_config_versioned sample_config(uint16_t width = 64, uint16_t height = 48)
{
	ipsm_acq_config_versioned c{};
	c.v100.version = IPSM_ACQ_CONFIG_VERSION_100;
	c.v100.multiCapture = 1;
	c.v100.imageWidth = c.v100.imageWidthMax = width;
	c.v100.imageHeight = c.v100.imageHeightMax = height;
	return c;
}

class ProgramRun {
public:
	explicit ProgramRun(const SampleProgram& dir, uint8_t camera_model = 0)
	{
		ClogCapture quiet;
		vp.reset(new VisionProgram(HalconDebug{}, dir.path()));
		vp->init_vfs(nullptr);
		if (camera_model != uint8_t(CameraModel::unknown)) // a model never set
			vp->set_camera_model(camera_model);
		blocks.allocate(input_size(), result_size, config);
		blocks.index_input();
		EXPECT_EQ(vp->set_acq_config(config, input_size(), result_size), VSM_ACQ_ACCEPTED);
	}

	static size_t input_size() { return 512 + 1792 + 2048 + 4 + 1024 + 64 * 48; }

	BlockSection section(const DataBlock& block, uint16_t id) const { return find_section(block, id); }

	// One image: grey pixels, the two port inputs, a net time.
	void post(uint8_t grey, uint16_t scale = 0, uint8_t threshold = 50, int32_t net_time = 1234)
	{
		const DataBlock in = blocks.input_block();
		const BlockSection image = section(in, DATA_ID_IMAGE);
		std::memset(image.data, grey, image.length);
		char* ports = section(in, DATA_ID_CYCLIC).data;
		std::memcpy(ports, &scale, 2);
		ports[2] = char(threshold);
		std::memcpy(section(in, DATA_ID_NETTIME).data, &net_time, 4);
		std::memset(blocks.output.get(), 0xEE, result_size);
		ASSERT_NE(vp->init_result_block(blocks.output.get(), result_size, true), nullptr);
	}

	void perform() { vp->perform(blocks.input.get(), blocks.input_size, blocks.output.get(), result_size, &config, boost::none); }

	uint16_t u16(size_t at) const { return result_value<uint16_t>(blocks.output.get(), at); }
	int32_t i32(size_t at) const { return result_value<int32_t>(blocks.output.get(), at); }

	ipsm_acq_config_versioned config = sample_config();
	// The test's stand-in for the FPGA buffers.
	ImageProcessingMem blocks;
	std::unique_ptr<VisionProgram> vp;
};

#endif
