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

} // namespace
