// The session's one loop never waits on another process nor on its reader:
// while the FPGA does not answer (its control tool hangs), a module's
// standard error is still drained as fast as it is written; while nobody
// reads the session's output it runs and stops in time; and the status line
// says when no image has come yet. (That it never shows the result of an
// older image as the current one: running_camera_test.cpp.)
#include "session_fixture.h"
#include "status_lines.h"
#include "wait_until.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>

namespace session {
namespace {

using Clock = std::chrono::steady_clock;

using SessionLoop = CameraSession;

TEST_F(SessionLoop, AModulesStandardErrorIsDrainedWhileTheFpgaDoesNotAnswer)
{
	const pid_t manager = pidOf("zoq_ipsm_ipm");
	ASSERT_GT(manager, 0);
	// the manager's standard error, the pipe the session reads
	const int err = open(("/proc/" + std::to_string(manager) + "/fd/2").c_str(),
			     O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(err, 0);
	// the status line's queries of the control tool now hang
	ASSERT_TRUE(stopProgram(simPid()));

	// 1.5 MiB in lines, 8 KiB a look: a few seconds of steady output, so
	// that a loop held up now and then leaves the pipe full for a while
	const std::string line(63, 'x');
	std::string chunk;
	while (chunk.size() < 8192)
		chunk += line + "\n";
	const size_t total = 1536 * 1024;
	size_t written = 0, pending = 0;
	auto lastRoom = Clock::now();
	Clock::duration longestFull{};
	bool done = e2e::waitUntil(
		[&] {
			if (pending == 0)
				pending = chunk.size();
			ssize_t n = write(err, chunk.data() + (chunk.size() - pending), pending);
			auto now = Clock::now();
			if (n > 0) {
				pending -= static_cast<size_t>(n);
				written += static_cast<size_t>(n);
				lastRoom = now;
			}
			longestFull = std::max(longestFull, now - lastRoom);
			return written >= total && pending == 0;
		},
		120s);
	close(err);
	ASSERT_TRUE(done) << written << " of " << total << " bytes written";
	// the loop drains within milliseconds; one that waits on the control
	// tool leaves the pipe full for up to its 10 s limit
	EXPECT_LT(longestFull, 1s) << "the module waited "
				   << std::chrono::duration_cast<std::chrono::milliseconds>(longestFull)
					      .count()
				   << " ms on its standard error";
	EXPECT_TRUE(session_->running());
}

// Before the FPGA has made any image (here it makes none unless asked:
// ZOQ_IMG_RATE=0) the status line says so, not that the newest image has no
// result; once an image is made, its result is shown.
class SessionWithoutImages : public CameraSession {
protected:
	void SetUp() override
	{
		settings_["ZOQ_IMG_RATE"] = "0";
		CameraSession::SetUp();
	}
};

TEST_F(SessionWithoutImages, StatusLineSaysNoImageHasComeYet)
{
	ASSERT_TRUE(e2e::waitUntil([&] { return statusLinesFrom(sessionLog(), 0).size() >= 2; },
				   60s))
		<< sessionLog();
	for (auto &l : statusLinesFrom(sessionLog(), 0))
		EXPECT_EQ(l.values, "no image yet") << "rate " << l.rate;
	const size_t from = sessionLog().size();
	ShellRun r = shell("zoq_fpga_ctl img-post blobs 1");
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(e2e::waitUntil([&] { return resultShownSince(sessionLog(), from); }, 60s))
		<< sessionLog().substr(from);
}

// The session's output is a pipe of one page that nobody reads: the session
// starts and runs all the same (no program waits on its output, nor does the
// supervisor), counts what it had to drop in a line once its output is read
// again, and a stop while the output is not read keeps its deadline.
TEST_F(OwnSessions, AStopWhileTheOutputIsNotReadKeepsItsDeadline)
{
	const std::string fifo = dir_ + "/output";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const int out = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(out, 0);
	ASSERT_GT(fcntl(out, F_SETPIPE_SZ, 4096), 0);
	const int size = fcntl(out, F_GETPIPE_SZ);
	std::vector<std::string> cmd = { "-c", "exec \"$@\" >\"$0\" 2>&1", fifo };
	for (auto &a : sessionCommand(dir_, false))
		cmd.push_back(a);
	e2e::ChildProcess s("session", "/bin/sh", cmd, { { "ZOQ_STOP_WAIT", "10" } }, dir_);
	const SessionTraces t = tracesOnceMade(s);
	ASSERT_TRUE(t.known());
	// the pipe takes no more (what is left of it is less than a line, which
	// goes in whole or not at all)
	auto full = [&] {
		int n = 0;
		return ioctl(out, FIONREAD, &n) == 0 && n > size - 1024;
	};
	// the camera processes images while its output is full
	ShellRun stats;
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			stats = inSession(t.state, "zoq_fpga_ctl stats", dir_, "stats");
			return full() &&
			       std::regex_search(stats.out, std::regex("results [1-9]"));
		},
		180s, kShellPoll))
		<< stats.out << stats.err;

	// more than the session holds, through the manager's standard error
	const std::vector<pid_t> managers = processesWhere([&](pid_t pid) {
		return e2e::readFile("/proc/" + std::to_string(pid) + "/cmdline")
				       .find("/modules/ipm/zoq_ipsm_ipm") != std::string::npos &&
		       procStatus(pid)["Uid"].rfind(std::to_string(t.uid) + "\t", 0) == 0;
	});
	ASSERT_EQ(managers.size(), 1u);
	const pid_t manager = managers.front();
	const int err = open(("/proc/" + std::to_string(manager) + "/fd/2").c_str(),
			     O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	ASSERT_GE(err, 0);
	const std::string line = std::string(63, 'x') + "\n";
	size_t written = 0;
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			while (written < 256 * 1024 && write(err, line.data(), line.size()) > 0)
				written += line.size();
			return written >= 256 * 1024;
		},
		30s));
	close(err);

	// read again, the output tells what it dropped
	std::string said;
	auto read_all = [&] {
		char buf[4096];
		ssize_t n;
		while ((n = read(out, buf, sizeof(buf))) > 0)
			said.append(buf, static_cast<size_t>(n));
	};
	EXPECT_TRUE(e2e::waitUntil(
		[&] {
			read_all();
			return std::regex_search(said, std::regex("\ncamera: [0-9]+ lines were dropped: "
								  "the output was not taken\n"));
		},
		30s))
		<< said.size() << " bytes read";

	// unread again: the stop does not wait for its reader
	ASSERT_TRUE(e2e::waitUntil(full, 30s));
	const auto asked = std::chrono::steady_clock::now();
	kill(s.pid(), SIGINT);
	EXPECT_EQ(s.wait(60s), std::optional<int>(0));
	const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
		std::chrono::steady_clock::now() - asked);
	// (until its exit: what it says is not read)
	EXPECT_LE(took, stopEndBound(10s)) << took.count() << " ms";
	close(out);
	expectNothingLeft(t);
}

} // namespace
} // namespace session
