// One image through the sample program: which stages run on the first and
// later images, the results in the result block, the lock shared with the
// websocket commands, and the failures that the entry points turn into
// result codes, each with Status still located in the image's block.
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "bmp_wrapper.h"
#include "program_run.h"
#include "vf_errors.h"
#include "vision_function.h"

namespace {

// Counts the stage calls of the mean grey function in global variables.
void count_stages(const SampleProgram& dir)
{
	const std::string lib = SampleProgram::grey_library;
	dir.append_body(lib, "mean_grey_init",
			"set_global_ctrl_var gInit 1\nset_global_ctrl_var gSet 0\nset_global_ctrl_var gExec 0\n");
	dir.append_body(lib, "mean_grey_set_parameters",
			"get_global_ctrl_var gSet N\nset_global_ctrl_var gSet [expr {$N + 1}]\n");
	dir.append_body(lib, "mean_grey_execute",
			"get_global_ctrl_var gExec N\nset_global_ctrl_var gExec [expr {$N + 1}]\n");
}

int global(VisionProgram& vp, const char* name)
{
	return vp.engine->engine().GetGlobalCtrlVarTuple(name)[0].I();
}

TEST(ProgramRun, FirstImageRunsEveryStageLaterImagesExecuteUnlessAVolatileChanged)
{
	SampleProgram dir;
	count_stages(dir);
	ProgramRun run(dir);

	struct Image {
		uint8_t grey;
		uint16_t scale;
		int sets, execs;
		uint16_t mean;
	} images[] = {
		{100, 0, 1, 1, 100},
		{100, 0, 1, 2, 100}, // nothing changed: execute only
		{80, 0, 1, 3, 80},   // a new image is no new parameter
		{80, 50, 2, 4, 120}, // Scale (a volatile) changed: set_parameters again
		{80, 50, 2, 5, 120},
	};
	for (const Image& i : images) {
		SCOPED_TRACE(testing::Message() << "grey " << int(i.grey) << " scale " << i.scale);
		run.post(i.grey, i.scale);
		run.perform();
		EXPECT_EQ(global(*run.vp, "gInit"), 1);
		EXPECT_EQ(global(*run.vp, "gSet"), i.sets);
		EXPECT_EQ(global(*run.vp, "gExec"), i.execs);
		EXPECT_EQ(run.u16(mean_grey_at), i.mean);
		EXPECT_EQ(run.u16(count_at), 1) << "the whole region is one bright blob";
		EXPECT_EQ(run.i32(net_time_at), 1234) << "the input's net time";
	}
	run.post(100, 0, 200);
	run.perform();
	EXPECT_EQ(run.u16(count_at), 0) << "nothing brighter than Threshold";
}

TEST(ProgramRun, SpecialOutputsAreWrittenWhereTheRunLocatedThemUntilReleased)
{
	SampleProgram dir;
	ProgramRun run(dir);
	run.post(100);
	run.perform();
	run.vp->set_status(7);
	run.vp->set_cycletime(33);
	run.vp->set_nettime(-5);
	EXPECT_EQ(run.u16(status_at), 7);
	EXPECT_EQ(run.u16(cycle_time_at), 33);
	EXPECT_EQ(run.i32(net_time_at), -5);
	run.vp->release_outputs();
	run.vp->set_status(9);
	EXPECT_EQ(run.u16(status_at), 7);
}

// What a failing run raises, and that Status stays located in the image's
// result block so that the manager reports the failure there.
struct RunFailure {
	const char* name;
	SampleVariant variant;
	uint8_t camera_model;
	std::function<void(ProgramRun&)> arrange;
	std::function<void()> expect_thrown; // rethrows into checks
};

void PrintTo(const RunFailure& p, std::ostream* os) { *os << p.name; }

class ProgramRunFails : public testing::TestWithParam<RunFailure> {};

TEST_P(ProgramRunFails, RaisesAndKeepsStatusLocated)
{
	const RunFailure& p = GetParam();
	SampleProgram dir(p.variant);
	ProgramRun run(dir, p.camera_model);
	run.post(100);
	if (p.arrange)
		p.arrange(run);
	const bool busy = run.vp->busy; // a command's, not the run's
	testing::internal::CaptureStderr();
	try {
		run.perform();
		ADD_FAILURE() << "the run did not fail";
	} catch (...) {
		p.expect_thrown();
	}
	testing::internal::GetCapturedStderr();
	run.vp->set_status(0x4242);
	EXPECT_EQ(run.u16(status_at), 0x4242) << "Status located in this image's block";
	EXPECT_EQ(run.vp->busy, busy);
	EXPECT_TRUE(run.vp->mutex.try_lock()) << "the run let the program go";
	run.vp->mutex.unlock();
	EXPECT_EQ(run.vp->output_bank.base(), nullptr) << "banks detached";
}

template <class E>
std::function<void()> thrown(std::function<void(const E&)> check = nullptr)
{
	return [check] {
		try {
			throw;
		} catch (const E& e) {
			if (check)
				check(e);
		} catch (...) {
			ADD_FAILURE() << "another exception";
		}
	};
}

INSTANTIATE_TEST_SUITE_P(
	Cases, ProgramRunFails,
	testing::Values(
		RunFailure{"CommandMarkedBusy", SampleVariant::plain, 0, [](ProgramRun& r) { r.vp->busy = true; },
			   thrown<VisionProgram::BusyVP>()},
		RunFailure{"ErrorId10001", SampleVariant::execute_error_10001, 0, nullptr,
			   thrown<VFError>([](const VFError& e) {
				   EXPECT_EQ(e.error_id(), 10001);
				   EXPECT_EQ(e.number(), 2);
				   EXPECT_NE(std::string(e.what()).find("lens covered"), std::string::npos);
			   })},
		RunFailure{"EngineError", SampleVariant::engine_error, 0, nullptr,
			   thrown<HDevEngineCpp::HDevEngineException>()},
		RunFailure{"FunctionNotForKestrel", SampleVariant::osprey_only, 0, nullptr,
			   thrown<VisionProgram::NotCompatible>([](const VisionProgram::NotCompatible& e) {
				   EXPECT_EQ(e.camera_model, 0);
				   EXPECT_EQ(e.function, 2);
			   })},
		RunFailure{"CameraModelNeverSet", SampleVariant::plain, 255, nullptr,
			   thrown<VisionProgram::NotCompatible>([](const VisionProgram::NotCompatible& e) {
				   EXPECT_EQ(e.camera_model, 255);
				   EXPECT_EQ(e.function, 0);
			   })},
		RunFailure{"FailedStartIsNeverRun", SampleVariant::plain, 0,
			   [](ProgramRun& r) { r.vp->runnable = false; }, thrown<VisionProgram::NoVF>()}),
	[](const auto& info) { return std::string(info.param.name); });

TEST(ProgramRun, BusyWhileAnotherThreadHoldsTheMutex)
{
	SampleProgram dir;
	ProgramRun run(dir);
	run.post(100);
	std::mutex step;
	std::unique_lock<std::mutex> gate(step);
	std::thread command([&] {
		std::lock_guard<std::mutex> held(run.vp->mutex);
		std::lock_guard<std::mutex> wait(step); // until the run was refused
	});
	while (run.vp->mutex.try_lock()) {
		run.vp->mutex.unlock();
		std::this_thread::yield();
	}
	EXPECT_THROW(run.perform(), VisionProgram::BusyVP);
	gate.unlock();
	command.join();
	run.vp->set_status(128);
	EXPECT_EQ(run.u16(status_at), 128);
}

TEST(ProgramRun, CameraModelOfflineRunsAProgramOfAnyCompatibility)
{
	SampleProgram dir(SampleVariant::osprey_only);
	ProgramRun run(dir, 254);
	run.post(90);
	run.perform();
	EXPECT_EQ(run.u16(mean_grey_at), 90);
}

TEST(ProgramRun, ResultBlockTooSmallForTheOutputsIsLeftUntouched)
{
	SampleProgram dir;
	ProgramRun run(dir);
	std::vector<char> block(512 + 13, char(0xEE));
	EXPECT_EQ(run.vp->init_result_block(block.data(), block.size(), true), nullptr);
	EXPECT_EQ(block, std::vector<char>(block.size(), char(0xEE)));
	std::vector<char> fits(512 + 14, char(0xEE));
	EXPECT_EQ(run.vp->init_result_block(fits.data(), fits.size(), true), fits.data() + 512);
}

// A reload that fails before its outputs stand leaves a program without
// outputs: result blocks no longer place the old ones, runs find no
// functions.
TEST(ProgramRun, FailedReloadLaysOutNoOutputs)
{
	SampleProgram dir;
	ProgramRun run(dir);
	SampleProgram broken;
	broken.put("VP-config.xml", "<not a program");
	EXPECT_THROW(run.vp->load(broken.path()), std::runtime_error);
	EXPECT_EQ(run.vp->results_length(), 0u);
	run.post(100);
	EXPECT_EQ(run.section({run.blocks.output.get(), result_size}, DATA_ID_RESULTS).length, 0u);
	EXPECT_THROW(run.perform(), VisionProgram::NoVF);
}

TEST(ProgramRun, AcqConfigRefusedChangesNothing)
{
	SampleProgram dir;
	ProgramRun run(dir);
	const ipsm_acq_config_versioned before = *run.vp->acq_config;
	ImageProcessingMem* wsmem = run.vp->wsmem.get();
	const struct {
		const char* name;
		ipsm_acq_config_versioned config;
		int rc;
	} cases[] = {
		{"image larger than its section", sample_config(64, 49), VSM_ACQ_INVALID},
		{"width beyond its maximum",
		 [] {
			 auto c = sample_config();
			 c.v100.imageWidth = 65;
			 return c;
		 }(),
		 VSM_ACQ_INVALID},
		{"zero height", sample_config(64, 0), VSM_ACQ_INVALID},
		{"version 101",
		 [] {
			 auto c = sample_config();
			 c.version = 101;
			 return c;
		 }(),
		 VSM_ACQ_UNKNOWN_VERSION},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(run.vp->set_acq_config(c.config, ProgramRun::input_size(), result_size), c.rc) << c.name;
		EXPECT_EQ(std::memcmp(run.vp->acq_config, &before, sizeof before), 0) << c.name;
		EXPECT_EQ(run.vp->wsmem.get(), wsmem) << c.name;
	}
	EXPECT_EQ(run.vp->set_acq_config(sample_config(), 200, result_size), VSM_ACQ_INVALID) << "input block too small";
}

// A client asked for the image while keep_buffer is set and the host
// blocks are new: the fresh input block is laid out, so the delivery finds
// its image section (zeroed, as nothing is copied over it).
TEST(ProgramRun, DeliveryWithKeepBufferIntoFreshHostBlocksSendsTheImageSection)
{
	SampleProgram dir;
	ProgramRun run(dir);
	std::vector<nlohmann::json> replies;
	std::vector<uint32_t> images;
	run.vp->json_signal.connect([&](nlohmann::json j) { replies.push_back(j); });
	run.vp->bmp_signal.connect([&](BmpWrapper& b) { images.push_back(b.size()); });
	run.vp->wsmem.reset(new ImageProcessingMem);
	run.vp->keep_buffer = true;
	run.vp->transfer.format = DeliveryFormat::bmp;
	run.vp->image_request = true;
	run.post(100);
	run.perform();

	ASSERT_EQ(replies.size(), 2u);
	EXPECT_EQ(replies[0]["meta"]["active"], 1);
	EXPECT_EQ(replies[1]["meta"]["active"], 0);
	EXPECT_EQ(replies[0]["meta"]["command"], "open_image");
	ASSERT_EQ(images.size(), 1u);
	EXPECT_EQ(images[0], 54u + 1024u + 64u * 48u);
	EXPECT_EQ(run.u16(mean_grey_at), 0) << "without perform_cyclic no function ran";
	EXPECT_FALSE(run.vp->image_request);

	run.perform();
	EXPECT_EQ(run.u16(mean_grey_at), 100) << "the next image runs the functions";
}

} // namespace

namespace {

// A negative ErrorId is no failure for the master (code 0) but still ends
// the run: the failing function's outputs stand, later functions' outputs
// stay as the fresh result block had them (zero).
TEST(ProgramRun, NegativeErrorIdEndsTheRunAfterTheFunctionsOutputs)
{
	SampleProgram dir;
	dir.append_body(SampleProgram::grey_library, "mean_grey_execute", "set ErrorId -5\n");
	ProgramRun run(dir);
	run.post(100);
	testing::internal::CaptureStderr();
	try {
		run.perform();
		ADD_FAILURE() << "the run went on";
	} catch (const VFError& e) {
		EXPECT_EQ(e.error_id(), -5);
		EXPECT_EQ(e.number(), 1);
	}
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(run.u16(mean_grey_at), 100) << "function 1 wrote its outputs";
	EXPECT_EQ(run.u16(count_at), 0) << "function 2 did not run";
}

} // namespace
