// The harness's waits for a program's output end when the program ends.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;
using e2e::ChildProcess;
using e2e::readFile;
using e2e::waitUntil;

// A directory of the test's own for the programs' output files.
class ChildProcessWait : public testing::Test {
protected:
	void SetUp() override
	{
		char tmpl[] = "/tmp/zoq-child-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir = tmpl;
	}
	void TearDown() override
	{
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}
	std::string dir;
};

TEST_F(ChildProcessWait, EndsWhenTheProgramEndedWithoutTheText)
{
	ChildProcess p("quits", "/bin/sh", { "-c", "echo started >&2; echo out; exit 3" }, {}, dir);

	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(p.waitForStderr("ready", 120s));
	EXPECT_FALSE(p.waitForStdout("ready", 120s));
	// far below the time-out: the wait saw the end, not the clock
	EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
	EXPECT_EQ(p.wait(0ms), 3);
}

TEST_F(ChildProcessWait, FindsTextWrittenJustBeforeTheEnd)
{
	ChildProcess p("last-words", "/bin/sh", { "-c", "echo bye >&2; echo done" }, {}, dir);

	EXPECT_TRUE(p.waitForStderr("bye", 60s));
	EXPECT_TRUE(p.waitForStdout("done", 60s));
}

// A program started by a test that dies without cleaning up (a crash, a
// kill) does not outlive it.
TEST_F(ChildProcessWait, EndsWithTheTestThatStartedIt)
{
	int report[2];
	ASSERT_EQ(pipe(report), 0);
	const pid_t test = fork();
	ASSERT_GE(test, 0);
	if (test == 0) {
		ChildProcess sleeper("sleeper", "/bin/sleep", { "1000" }, {}, dir);
		const pid_t pid = sleeper.pid();
		if (write(report[1], &pid, sizeof(pid)) != sizeof(pid))
			_exit(1);
		for (;;)
			pause();
	}
	close(report[1]);
	pid_t sleeper = -1;
	ASSERT_EQ(read(report[0], &sleeper, sizeof(sleeper)), (ssize_t)sizeof(sleeper));
	close(report[0]);
	ASSERT_EQ(kill(test, SIGKILL), 0);
	ASSERT_EQ(waitpid(test, nullptr, 0), test);
	// gone, or a zombie its new parent has not reaped yet
	const auto ended = [sleeper] {
		const std::string stat = readFile("/proc/" + std::to_string(sleeper) + "/stat");
		return kill(sleeper, 0) != 0 || stat.find(") Z ") != std::string::npos;
	};
	EXPECT_TRUE(waitUntil(ended, 30s)) << "the program outlived the test that started it";
	if (!ended())
		kill(sleeper, SIGKILL);
}

} // namespace
