// The entry points as the manager calls them, on the process's one runtime
// (each case runs in a process, and a network, of its own: the first
// vsm_init starts the websocket server). What the master sees is what the
// setters leave in the image's result block after vsm_operation.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "fpga_data.h"
#include "image_processing_mem.h"
#include "online_vsm.h"
#include "program_dir.h"
#include "program_run.h"
#include "sample_program.h"

namespace {

class EntryPoints : public testing::Test {
protected:
	void SetUp() override
	{
		blocks.allocate(ProgramRun::input_size(), result_size, config);
		blocks.index_input();
	}
	void TearDown() override { unsetenv("ZQ_VF_DIR"); }

	int start(const std::string& dir)
	{
		setenv("ZQ_VF_DIR", dir.c_str(), 1);
		ClogCapture quiet;
		testing::internal::CaptureStderr();
		vsm_shutdown();
		const int rc = vsm_init(VSM_INIT_FROM_DIR);
		err = testing::internal::GetCapturedStderr();
		return rc;
	}

	// One image as the manager handles it; the Status the master reads.
	int image(uint8_t grey, int* code = nullptr)
	{
		const DataBlock in = blocks.input_block();
		const BlockSection pixels = find_section(in, DATA_ID_IMAGE);
		std::memset(pixels.data, grey, pixels.length);
		std::memset(blocks.output.get(), 0xEE, result_size);
		if (!vsm_init_result_block(blocks.output.get(), result_size, 1))
			return -1;
		VsmOperationRequest req{};
		req.input = blocks.input.get();
		req.inputSize = blocks.input_size;
		req.result = blocks.output.get();
		req.resultSize = result_size;
		req.acqConfig = &config;
		req.imgIdx = 0;
		testing::internal::CaptureStderr();
		const int rc = vsm_operation(&req);
		testing::internal::GetCapturedStderr();
		if (code)
			*code = rc;
		vsm_set_status(uint16_t(rc));
		vsm_set_cycletime(3);
		vsm_release_outputs();
		return u16(status_at);
	}

	uint16_t u16(size_t at) const { return result_value<uint16_t>(blocks.output.get(), at); }

	ipsm_acq_config_versioned config = sample_config();
	ImageProcessingMem blocks;
	std::string err;
};

TEST_F(EntryPoints, StartRefusals)
{
	unsetenv("ZQ_VF_DIR");
	testing::internal::CaptureStderr();
	EXPECT_EQ(vsm_init(VSM_INIT_EMPTY), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "'ZQ_VF_DIR' unset!\n");
	setenv("ZQ_VF_DIR", "/nonexistent", 1);
	testing::internal::CaptureStderr();
	EXPECT_EQ(vsm_init(2), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown startup mode for vsm_init()\n");
	EXPECT_EQ(image(100), -1) << "no program: no result section";
}

TEST_F(EntryPoints, SampleProgramRunsAndTheMasterSeesItsResults)
{
	SampleProgram dir;
	ASSERT_EQ(start(dir.path()), 0) << err;
	EXPECT_EQ(vsm_acq_config(&config, blocks.input_size, result_size), VSM_ACQ_ACCEPTED);
	EXPECT_EQ(vsm_set_camera_model(0), 0);
	EXPECT_EQ(image(100), 0);
	EXPECT_EQ(u16(mean_grey_at), 100);
	EXPECT_EQ(u16(count_at), 1);
	EXPECT_EQ(u16(cycle_time_at), 3);

	// an invalid camera model is ignored: the program still runs
	EXPECT_EQ(vsm_set_camera_model(7), 1);
	EXPECT_EQ(image(60), 0);
	EXPECT_EQ(u16(mean_grey_at), 60);
	// a refused configuration changes nothing
	ipsm_acq_config_versioned bad = sample_config(64, 49);
	EXPECT_EQ(vsm_acq_config(&bad, blocks.input_size, result_size), VSM_ACQ_INVALID);
	EXPECT_EQ(image(61), 0);
	EXPECT_EQ(u16(mean_grey_at), 61);
}

// An unknown start-up mode changes nothing: the program that runs goes on.
TEST_F(EntryPoints, AnUnknownModeKeepsTheCurrentProgram)
{
	SampleProgram dir;
	ASSERT_EQ(start(dir.path()), 0) << err;
	EXPECT_EQ(vsm_acq_config(&config, blocks.input_size, result_size), VSM_ACQ_ACCEPTED);
	EXPECT_EQ(vsm_set_camera_model(0), 0);
	testing::internal::CaptureStderr();
	EXPECT_EQ(vsm_init(2), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown startup mode for vsm_init()\n");
	EXPECT_EQ(image(70), 0);
	EXPECT_EQ(u16(mean_grey_at), 70);
}

// vsm_shutdown finalises every function, each through its own procedure.
TEST_F(EntryPoints, ShutdownRunsTheFinalizeStageOfEveryFunction)
{
	SampleProgram dir;
	const char* count = "get_global_ctrl_var gFinal N\nset_global_ctrl_var gFinal [expr {$N + 1}]\n";
	dir.append_body(SampleProgram::grey_library, "mean_grey_finalize", count);
	dir.append_body(SampleProgram::blob_library, "blob_count_finalize", count);
	ASSERT_EQ(start(dir.path()), 0) << err;
	EXPECT_EQ(vsm_acq_config(&config, blocks.input_size, result_size), VSM_ACQ_ACCEPTED);
	EXPECT_EQ(vsm_set_camera_model(0), 0);
	ASSERT_EQ(image(100), 0);
	HDevEngineCpp::HDevEngine engine;
	engine.SetGlobalCtrlVarTuple("gFinal", HalconCpp::HTuple(HalconCpp::Hlong(0)));
	EXPECT_EQ(vsm_shutdown(), 0);
	EXPECT_EQ(engine.GetGlobalCtrlVarTuple("gFinal"), HalconCpp::HTuple(HalconCpp::Hlong(2)));
}

TEST_F(EntryPoints, EmptyDirectoryGivesAnEmptyProgramThatAnswers64)
{
	ScratchDir empty;
	ASSERT_EQ(start(empty.path()), 0) << err;
	EXPECT_EQ(vsm_set_camera_model(0), 0);
	int code = 0;
	image(100, &code);
	EXPECT_EQ(code, 64);
}

// After a program that does not start the master sees 64 in Status on
// every image, until a good program is applied. A program naming a
// procedure library it lacks is such a program (not an empty one that
// answers success), and the log names the library.
TEST_F(EntryPoints, FailedStartAnswers64WithStatusLocatedUntilAGoodStart)
{
	SampleProgram good;
	const struct Case {
		const char* name;
		std::function<void(SampleProgram&)> break_it;
		std::function<std::string(const SampleProgram&)> logged;
	} cases[] = {
		{"malformed description",
		 [](SampleProgram& p) { p.put("VP-config.xml", "<VisionProgram Name=\"broken\""); },
		 [](const SampleProgram&) { return std::string("random runtime exception: Error: "); }},
		{"missing procedure library",
		 [](SampleProgram& p) { boost::filesystem::remove(p.file(SampleProgram::grey_library)); },
		 [](const SampleProgram& p) {
			 return "VF implementation at " + p.file(SampleProgram::grey_library) + " does not exist!";
		 }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(start(good.path()), 0) << err;
		vsm_acq_config(&config, blocks.input_size, result_size);
		vsm_set_camera_model(0);
		ASSERT_EQ(image(100), 0);

		SampleProgram broken;
		c.break_it(broken);
		EXPECT_EQ(start(broken.path()), 1);
		EXPECT_NE(err.find(c.logged(broken)), std::string::npos) << err;
		vsm_acq_config(&config, blocks.input_size, result_size);
		vsm_set_camera_model(0);
		EXPECT_EQ(image(100), 64);
		EXPECT_EQ(image(100), 64);
	}

	ASSERT_EQ(start(good.path()), 0) << err;
	vsm_acq_config(&config, blocks.input_size, result_size);
	vsm_set_camera_model(0);
	EXPECT_EQ(image(100), 0);
	EXPECT_EQ(u16(mean_grey_at), 100);
}

// A result block too small for the program's outputs stays without a
// result section; the manager's log says why, once for the program.
TEST_F(EntryPoints, OutputsLargerThanTheResultBlockAreLoggedOnce)
{
	SampleProgram dir;
	ASSERT_EQ(start(dir.path()), 0) << err;
	const size_t small = 512 + 4;
	testing::internal::CaptureStderr();
	EXPECT_EQ(vsm_init_result_block(blocks.output.get(), small, 1), nullptr);
	EXPECT_EQ(vsm_init_result_block(blocks.output.get(), small, 1), nullptr);
	const std::string said = testing::internal::GetCapturedStderr();
	const std::string line = "vision program outputs need 14 bytes of results, more than a result block of 516 "
				 "bytes holds: the result section stays empty\n";
	EXPECT_EQ(said, line);
	EXPECT_NE(vsm_init_result_block(blocks.output.get(), result_size, 1), nullptr);
}

TEST_F(EntryPoints, FunctionFailuresAnswerTheirCodes)
{
	const struct {
		SampleVariant variant;
		int code;
	} cases[] = {
		{SampleVariant::execute_error_10001, 16},
		{SampleVariant::engine_error, 64},
		{SampleVariant::osprey_only, 64},
	};
	for (const auto& c : cases) {
		SampleProgram dir(c.variant);
		ASSERT_EQ(start(dir.path()), 0) << err;
		vsm_acq_config(&config, blocks.input_size, result_size);
		vsm_set_camera_model(0);
		int code = -1;
		EXPECT_EQ(image(100, &code), c.code);
		EXPECT_EQ(code, c.code);
	}
}

} // namespace
