// The harness's waits for a program's output end when the program ends.
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using e2e::ChildProcess;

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

} // namespace
