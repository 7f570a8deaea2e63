// The program's lock across threads, as the websocket server's thread and
// the manager's receive thread meet on it (run under ThreadSanitizer too).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HDevEngineCpp.h"
#include "block_errors.h"
#include "program_run.h"
#include "thread_state.h"
#include "vision_function.h"
#include "wait_until.h"

namespace {

// What the exception being handled is, for a failure message: the image
// library's and the runtime's own exceptions have no standard base.
std::string current_exception_text()
{
	try {
		throw;
	} catch (const HalconCpp::HException& e) {
		return std::string("HException in ") + e.ProcName().Text() + ": " + e.ErrorMessage().Text() +
		       ", code " + std::to_string(e.ErrorCode());
	} catch (const HDevEngineCpp::HDevEngineException& e) {
		return std::string("HDevEngineException in ") + e.ExecProcedureName() + " at " + e.ProgLineName() +
		       ": " + e.Message();
	} catch (const SizeMismatch& e) {
		return "SizeMismatch: " + std::to_string(e.required) + " bytes needed, " +
		       std::to_string(e.available) + " given";
	} catch (const VisionProgram::NoVF&) {
		return "NoVF";
	} catch (const VisionProgram::NotCompatible& e) {
		return "NotCompatible: function " + std::to_string(e.function);
	} catch (const VisionFunction::NoROI& e) {
		return "NoROI: function " + std::to_string(e.number);
	} catch (const std::exception& e) {
		return e.what();
	} catch (...) {
		return "an exception of no known type";
	}
}

// A reload as init_vp makes it on the websocket thread: the program held
// (mutex and busy) while it is loaded anew and its functions started.
// loading is set while the load itself runs.
struct Reload {
	VisionProgram& vp;
	std::string path;
	std::atomic<bool> loading{false};

	void operator()()
	{
		std::unique_lock<std::mutex> lock = vp.wait_until_idle();
		vp.busy = true;
		loading = true;
		vp.load(path);
		loading = false;
		vp.init_vfs(nullptr);
		vp.busy = false;
		vp.condition.notify_all();
	}
};

// One image run that may only succeed or be refused: true when refused.
bool run_or_refused(ProgramRun& run)
{
	try {
		run.perform();
	} catch (const VisionProgram::BusyVP&) {
		return true;
	} catch (...) {
		ADD_FAILURE() << "the run failed: " << current_exception_text();
	}
	return false;
}

// While a websocket command holds the program, the acquisition
// configuration waits for it; the image run refuses at once.
TEST(ProgramThreads, AcqConfigWaitsForACommandAndTheRunRefuses)
{
	SampleProgram dir;
	ProgramRun run(dir);
	run.post(100);
	const pid_t manager = e2e::currentThreadId();
	std::atomic<bool> held{false};
	std::atomic<bool> applying{false};
	std::atomic<bool> applied{false};
	std::thread command([&] {
		{
			std::lock_guard<std::mutex> lock(run.vp->mutex);
			run.vp->busy = true;
		}
		held = true;
		// the configuration sleeps until the command is done; one that
		// did not wait would return without sleeping
		EXPECT_TRUE(e2e::waitUntil([&] { return applying.load(); }, e2e::kMustCome));
		EXPECT_TRUE(e2e::waitThreadAsleep(manager)) << "the configuration did not wait";
		EXPECT_FALSE(applied);
		std::lock_guard<std::mutex> lock(run.vp->mutex);
		run.vp->busy = false;
		run.vp->condition.notify_all();
	});
	EXPECT_TRUE(e2e::waitUntil([&] { return held.load(); }, e2e::kMustCome, std::chrono::milliseconds(1)));
	EXPECT_THROW(run.perform(), VisionProgram::BusyVP);
	applying = true;
	EXPECT_EQ(run.vp->set_acq_config(sample_config(32, 24), ProgramRun::input_size(), result_size),
		  VSM_ACQ_ACCEPTED);
	applied = true;
	command.join();
	EXPECT_EQ(run.vp->acq_config->v100.imageWidth, 32);
}

// init_vp loads a program on the websocket thread while the manager's
// thread runs images: a run locates Status, CycleTime and NetTime before it
// may take the program, so it must not read what the load rewrites. A run
// the load keeps busy is refused and still reports its status and net time
// in its block: the manager laid that block out for a whole program.
TEST(ProgramThreads, ReloadWhileImagesRunKeepsTheSpecialOutputsLocated)
{
	SampleProgram dir;
	ProgramRun run(dir);
	Reload reload{*run.vp, dir.path()};
	std::atomic<bool> reloading{true};
	std::thread loader([&] {
		for (int i = 0; i < 15; ++i)
			reload();
		reloading = false;
	});
	int refused = 0;
	int unreported = 0;
	for (int runs = 0; reloading || runs == 0; ++runs) {
		run.post(100, 0, 50, 4321);
		if (run_or_refused(run)) {
			++refused;
			run.vp->set_status(7);
			if (run.u16(status_at) != 7 || run.i32(net_time_at) != 4321)
				++unreported;
		}
		run.vp->release_outputs();
	}
	loader.join();
	EXPECT_EQ(unreported, 0) << "refused runs without Status or NetTime, of " << refused;
	run.post(100, 0, 50, 99);
	run.perform();
	run.vp->set_cycletime(12);
	EXPECT_EQ(run.u16(cycle_time_at), 12);
	EXPECT_EQ(run.i32(net_time_at), 99);
	RecordProperty("refused_runs", refused);
}

// The manager lays out each image's result block without the program's
// lock, so also while a command reloads the program. The block must hold
// the outputs of a whole program, never the emptied banks of one half
// loaded: the run that takes the program after the reload binds all its
// outputs in that block and would fail on a section too short for them.
TEST(ProgramThreads, ResultBlocksLaidOutDuringAReloadHoldTheWholeProgram)
{
	using namespace std::chrono_literals;
	SampleProgram dir;
	ProgramRun run(dir);
	const size_t whole = run.vp->results_length();
	ASSERT_GT(whole, 0u);
	Reload reload{*run.vp, dir.path()};
	std::atomic<int> reloads{0};
	std::atomic<int> laid_during_loads{0};
	std::atomic<bool> reloading{true};
	// Enough reloads and enough blocks laid out while one ran that a
	// half-loaded layout cannot slip through between them.
	std::thread loader([&] {
		EXPECT_TRUE(e2e::waitUntil(
			[&] {
				reload();
				return ++reloads >= 10 && laid_during_loads >= 1000;
			},
			60s, 0ms))
			<< reloads << " reloads, " << laid_during_loads << " blocks laid out during them";
		reloading = false;
	});
	const DataBlock block{run.blocks.output.get(), result_size};
	int half_loaded = 0;
	size_t short_length = 0;
	while (reloading) {
		const bool before = reload.loading;
		// refused (null): no section at all
		const bool laid = run.vp->init_result_block(block.base, block.size, true) != nullptr;
		const size_t length = laid ? run.section(block, DATA_ID_RESULTS).length : 0;
		if (before && reload.loading)
			++laid_during_loads;
		if (length != whole) {
			++half_loaded;
			short_length = length;
		}
	}
	loader.join();
	EXPECT_EQ(half_loaded, 0) << "result sections of " << short_length << " bytes, not " << whole << ", among "
				  << laid_during_loads << " laid out during " << reloads << " reloads";
}

// The manager's receive thread sets the camera model (vsm_set_camera_model)
// while image runs, and websocket commands on the server's thread, read and
// update the model and the compatibility under the program's lock.
TEST(ProgramThreads, CameraModelChangesWhileImagesRun)
{
	SampleProgram dir;
	ProgramRun run(dir);
	std::atomic<bool> changing{true};
	std::thread manager([&] {
		const uint8_t models[] = {uint8_t(CameraModel::Osprey), uint8_t(CameraModel::offline),
					  uint8_t(CameraModel::Kestrel)};
		for (int i = 0; i < 300; ++i)
			run.vp->set_camera_model(models[i % 3]);
		changing = false;
	});
	int runs = 0;
	for (; changing || runs == 0; ++runs) {
		run.post(100);
		run_or_refused(run);
		run.vp->release_outputs();
	}
	manager.join();
	std::unique_lock<std::mutex> lock = run.vp->wait_until_idle();
	EXPECT_EQ(run.vp->camera_model, CameraModel::Kestrel);
	EXPECT_EQ(run.vp->compatible, 1);
	RecordProperty("runs", runs);
}

} // namespace
