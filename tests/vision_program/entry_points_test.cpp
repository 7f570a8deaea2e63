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

// At power-up the manager starts the empty program, then the stored one.
// When that start fails the master still sees every image fail: Status 64
// where the program that failed places it (its outputs read, a procedure
// library missing); where no Status can be found (its description does not
// read) the result section spans the block and every word of it is 64.
TEST_F(EntryPoints, FailedStartAtPowerUpAnswers64WhereTheMasterLooks)
{
	ScratchDir none;
	setenv("ZQ_VF_DIR", none.path().c_str(), 1);
	testing::internal::CaptureStderr();
	ASSERT_EQ(vsm_init(VSM_INIT_EMPTY), 0);
	testing::internal::GetCapturedStderr();
	const auto results = [&] { return find_section(blocks.output_block(), DATA_ID_RESULTS); };

	SampleProgram malformed;
	malformed.put("VP-config.xml", "<VisionProgram Name=\"broken\"");
	EXPECT_EQ(start(malformed.path()), 1);
	vsm_acq_config(&config, blocks.input_size, result_size);
	vsm_set_camera_model(0);
	for (int n = 0; n < 2; ++n) {
		SCOPED_TRACE(n);
		EXPECT_EQ(image(100), 64);
		ASSERT_EQ(results().length, result_size - 512);
		std::vector<uint16_t> words(results().length / 2);
		std::memcpy(words.data(), results().data, words.size() * 2);
		EXPECT_EQ(std::vector<uint16_t>(words.size(), 64), words) << "64 wherever the master looks";
	}

	// the failed program's Status sits at 12, where the sample program
	// keeps ProcessingTime
	SampleProgram moved;
	std::string description = moved.read("VP-config.xml");
	const std::string status = R"(Name="Status" Offset="0")", processing = R"(Name="ProcessingTime" Offset="12")";
	ASSERT_NE(description.find(status), std::string::npos);
	ASSERT_NE(description.find(processing), std::string::npos);
	description.replace(description.find(status), status.size(), R"(Name="Status" Offset="12")");
	description.replace(description.find(processing), processing.size(), R"(Name="ProcessingTime" Offset="0")");
	moved.put("VP-config.xml", description);
	boost::filesystem::remove(moved.file(SampleProgram::grey_library));
	EXPECT_EQ(start(moved.path()), 1);
	EXPECT_NE(err.find(moved.file(SampleProgram::grey_library)), std::string::npos) << err;
	vsm_acq_config(&config, blocks.input_size, result_size);
	vsm_set_camera_model(0);
	for (int n = 0; n < 2; ++n) {
		SCOPED_TRACE(n);
		image(100);
		EXPECT_EQ(results().length, 14u) << "the failed program's outputs";
		EXPECT_EQ(u16(12), 64);
		EXPECT_EQ(u16(0), 0) << "its ProcessingTime: zeroed";
		EXPECT_EQ(u16(cycle_time_at), 3);
	}

	SampleProgram good;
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
