// Commands and controls meeting an image run, or the shut-down of their
// program, on another thread: the interpreter waits (and says so), never
// runs beside the holder, and always leaves the program free. Also built
// with ThreadSanitizer by scripts/test.sh.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "command_hold.h"
#include "interpreter_fixture.h"
#include "program_dir.h"
#include "thread_state.h"
#include "wait_until.h"

using e2e::currentThreadId;
using e2e::waitThreadAsleep;
using e2e::waitUntil;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Holds the program as an image run does: the mutex for the whole run,
// busy set; done() broadcasts, clears busy and releases, as a run ends.
class ImageRun {
public:
	explicit ImageRun(VisionProgram& program) : program_(program), lock_(program.mutex)
	{
		program_.busy = true;
	}
	~ImageRun()
	{
		if (lock_.owns_lock())
			done();
	}
	void done()
	{
		program_.condition.notify_all();
		program_.busy = false;
		lock_.unlock();
	}

private:
	VisionProgram& program_;
	std::unique_lock<std::mutex> lock_;
};

bool program_is_free(VisionProgram& program)
{
	std::unique_lock<std::mutex> lock(program.mutex, std::try_to_lock);
	return lock.owns_lock() && !program.busy;
}

TEST(CommandAndRun, ACommandDuringAnImageRunAnswersTwoWaitingRepliesThenItsReply)
{
	DrivenProgram driven;
	driven.start(true);
	std::thread server;
	{
		ImageRun run(*driven.program);
		std::atomic<pid_t> tid{0};
		server = std::thread([&] {
			tid = currentThreadId();
			driven.send("execute");
		});
		ASSERT_TRUE(driven.replies.await(1));
		EXPECT_TRUE(waitThreadAsleep(tid)) << "the command did not wait";
		EXPECT_EQ(driven.replies.all().size(), 1u); // blocked behind the run
	}
	server.join();
	std::vector<json> replies = driven.replies.all();
	ASSERT_EQ(replies.size(), 3u);
	EXPECT_EQ(replies[0], DrivenProgram::waiting("execute"));
	EXPECT_EQ(replies[1], DrivenProgram::waiting("execute"));
	EXPECT_EQ(replies[2]["meta"]["command"], "execute");
	EXPECT_EQ(replies[2]["meta"]["active"], 0) << "the command's own reply";
	EXPECT_TRUE(program_is_free(*driven.program));
}

TEST(CommandAndRun, ACommandThatWaitedForAProgramBeingShutDownIsNotRun)
{
	DrivenProgram driven;
	driven.start(false);
	std::thread server;
	{
		ImageRun run(*driven.program);
		server = std::thread([&] { driven.send("get_state"); });
		ASSERT_TRUE(driven.replies.await(1));
		driven.program->shut_down = true; // as the runtime's shut-down marks it
	}
	server.join();
	std::vector<json> replies = driven.replies.all();
	ASSERT_EQ(replies.size(), 3u);
	EXPECT_EQ(replies[2]["meta"]["errorId"], 77119);
	EXPECT_TRUE(program_is_free(*driven.program));
}

TEST(CommandAndRun, StopWaitsForTheRunBeforeItDropsTheHostBlocks)
{
	DrivenProgram driven;
	driven.start(true);
	std::atomic<bool> stopped{false};
	std::thread server;
	{
		ImageRun run(*driven.program);
		std::atomic<pid_t> tid{0};
		server = std::thread([&] {
			tid = currentThreadId();
			driven.stop();
			stopped = true;
		});
		EXPECT_TRUE(waitUntil([&] { return tid != 0; }, e2e::kMustCome));
		EXPECT_TRUE(waitThreadAsleep(tid)) << "the stop did not wait";
		EXPECT_FALSE(stopped);
		EXPECT_TRUE(driven.program->wsmem->allocated()); // the run still uses them
	}
	server.join();
	EXPECT_FALSE(driven.program->wsmem->active);
	EXPECT_FALSE(driven.program->wsmem->allocated());
	EXPECT_TRUE(driven.replies.all().empty());
}

// A delivering run renews the host blocks: the first client's start must
// not replace them under it.
TEST(CommandAndRun, StartWaitsForTheRunBeforeItAllocatesTheHostBlocks)
{
	DrivenProgram driven;
	const ImageProcessingMem* before = driven.program->wsmem.get();
	std::atomic<bool> started{false};
	std::thread server;
	{
		ImageRun run(*driven.program);
		std::atomic<pid_t> tid{0};
		server = std::thread([&] {
			tid = currentThreadId();
			driven.start(true);
			started = true;
		});
		EXPECT_TRUE(waitUntil([&] { return tid != 0; }, e2e::kMustCome));
		EXPECT_TRUE(waitThreadAsleep(tid)) << "the start did not wait";
		EXPECT_FALSE(started);
		EXPECT_EQ(driven.program->wsmem.get(), before);
		EXPECT_FALSE(driven.program->wsmem->active);
	}
	server.join();
	EXPECT_TRUE(driven.program->wsmem->active);
	EXPECT_TRUE(driven.program->wsmem->allocated());
	EXPECT_TRUE(driven.program->offline);
}

TEST(CommandAndRun, RunsTriedDuringCommandsFindTheProgramTakenAndCommandsAlwaysReleaseIt)
{
	// The manager's thread tries the program as a run does (try-lock, then
	// busy) while the server's thread sends commands; neither ever sees
	// the other inside.
	DrivenProgram driven;
	driven.start(true);
	std::atomic<bool> done{false};
	std::atomic<int> runs{0};
	std::thread manager([&] {
		while (!done) {
			std::unique_lock<std::mutex> lock(driven.program->mutex, std::try_to_lock);
			if (!lock.owns_lock() || driven.program->busy)
				continue;
			driven.program->busy = true;
			runs++;
			std::this_thread::sleep_for(100us);
			driven.program->condition.notify_all();
			driven.program->busy = false;
		}
	});
	// at least 200 commands, and on until the manager's thread had its
	// turn (a busy machine may not schedule it for a while)
	int commands = 0;
	const auto until = std::chrono::steady_clock::now() + e2e::kMustCome;
	ClogCapture quiet; // the log lines of the commands
	while (commands < 200 || (runs == 0 && std::chrono::steady_clock::now() < until)) {
		if (commands >= 200)
			std::this_thread::sleep_for(1ms);
		driven.send("get_state");
		commands++;
	}
	done = true;
	manager.join();
	int answered = 0;
	for (const json& reply : driven.replies.all()) {
		if (reply["meta"]["active"] == 0)
			answered++;
		else
			EXPECT_EQ(reply, DrivenProgram::waiting("get_state"));
	}
	EXPECT_EQ(answered, commands);
	EXPECT_GT(runs, 0);
	EXPECT_TRUE(program_is_free(*driven.program));
}

TEST(CommandHold, ReportsWaitingAfterEveryWakeUpWhileBusyStaysSet)
{
	std::mutex mutex;
	std::condition_variable condition;
	bool busy = true; // set by a holder that let go of the mutex
	std::atomic<int> waits{0};
	std::thread command([&] {
		CommandHold hold({mutex, condition, busy}, [&] { waits++; });
		hold.claim();
		EXPECT_TRUE(busy);
	});
	EXPECT_TRUE(waitUntil([&] { return waits >= 2; }, e2e::kMustCome, 1ms)) << "no waiting reply";
	{
		std::lock_guard<std::mutex> lock(mutex);
		condition.notify_all(); // a wake-up with busy still set
	}
	EXPECT_TRUE(waitUntil([&] { return waits >= 3; }, e2e::kMustCome, 1ms)) << "no waiting reply after the wake-up";
	{
		std::lock_guard<std::mutex> lock(mutex);
		busy = false;
		condition.notify_all();
	}
	command.join();
	EXPECT_EQ(waits, 4);
	EXPECT_FALSE(busy); // cleared by the hold that claimed it
}

} // namespace
