// The program's lock across threads, as the websocket server's thread and
// the manager's receive thread meet on it (run under ThreadSanitizer too).
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "program_run.h"

namespace {

// While a websocket command holds the program, the acquisition
// configuration waits for it; the image run refuses at once.
TEST(ProgramThreads, AcqConfigWaitsForACommandAndTheRunRefuses)
{
	SampleProgram dir;
	ProgramRun run(dir);
	run.post(100);
	std::atomic<bool> applied{false};
	std::atomic<bool> held{false};
	std::thread command([&] {
		{
			std::lock_guard<std::mutex> lock(run.vp->mutex);
			run.vp->busy = true;
		}
		held = true;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		EXPECT_FALSE(applied);
		std::lock_guard<std::mutex> lock(run.vp->mutex);
		run.vp->busy = false;
		run.vp->condition.notify_all();
	});
	while (!held)
		std::this_thread::yield();
	EXPECT_THROW(run.perform(), VisionProgram::BusyVP);
	EXPECT_EQ(run.vp->set_acq_config(sample_config(32, 24), ProgramRun::input_size(), result_size),
		  VSM_ACQ_ACCEPTED);
	applied = true;
	command.join();
	EXPECT_EQ(run.vp->acq_config->v100.imageWidth, 32);
}

// init_vp loads a program on the websocket thread while the manager's
// thread runs images: a run locates Status, CycleTime and NetTime before it
// may take the program, so it must not read what the load rewrites. A run
// the load keeps busy reports its status wherever the outputs are located.
TEST(ProgramThreads, ReloadWhileImagesRunKeepsTheSpecialOutputsLocated)
{
	SampleProgram dir;
	ProgramRun run(dir);
	std::atomic<bool> loading{true};
	std::thread loader([&] {
		for (int i = 0; i < 15; ++i) {
			std::unique_lock<std::mutex> lock = run.vp->wait_until_idle();
			run.vp->busy = true;
			run.vp->load(dir.path());
			run.vp->init_vfs(nullptr);
			run.vp->busy = false;
			run.vp->condition.notify_all();
		}
		loading = false;
	});
	int refused = 0;
	for (int runs = 0; loading || runs == 0; ++runs) {
		run.post(100, 0, 50, 4321);
		try {
			run.perform();
		} catch (const VisionProgram::BusyVP&) {
			++refused;
			// Located, the status is written; while the load had the
			// outputs cleared, the block is left as it was.
			const uint16_t before = run.u16(status_at);
			run.vp->set_status(7);
			const uint16_t status = run.u16(status_at);
			EXPECT_TRUE(status == 7 || status == before) << status;
			if (status == 7) {
				EXPECT_EQ(run.i32(net_time_at), 4321);
			}
		} catch (const std::exception& e) {
			ADD_FAILURE() << "the run failed: " << e.what();
		} catch (...) {
			ADD_FAILURE() << "the run failed";
		}
		run.vp->release_outputs();
	}
	loader.join();
	run.post(100, 0, 50, 99);
	run.perform();
	run.vp->set_cycletime(12);
	EXPECT_EQ(run.u16(cycle_time_at), 12);
	EXPECT_EQ(run.i32(net_time_at), 99);
	RecordProperty("refused_runs", refused);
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
		try {
			run.perform();
		} catch (const VisionProgram::BusyVP&) {
		} catch (const std::exception& e) {
			ADD_FAILURE() << "the run failed: " << e.what();
		} catch (...) {
			ADD_FAILURE() << "the run failed";
		}
		run.vp->release_outputs();
	}
	manager.join();
	std::unique_lock<std::mutex> lock = run.vp->wait_until_idle();
	EXPECT_EQ(run.vp->camera_model, CameraModel::Kestrel);
	EXPECT_EQ(run.vp->compatible, 1);
	RecordProperty("runs", runs);
}

} // namespace
