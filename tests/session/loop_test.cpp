// The session's one loop never waits on another process: while the FPGA
// does not answer (its control tool hangs), a module's standard error is
// still drained as fast as it is written; and the status line never shows
// the result of an older image as the current one.
#include "session_fixture.h"
#include "wait_until.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>

namespace session {
namespace {

using Clock = std::chrono::steady_clock;

// A session in which the test may stop one of its programs; it lets it go
// on before the session is stopped.
class SessionLoop : public CameraSession {
protected:
	void TearDown() override
	{
		if (stopped_ > 0)
			kill(stopped_, SIGCONT);
		CameraSession::TearDown();
	}
	bool stopProgram(pid_t pid)
	{
		if (pid <= 0 || kill(pid, SIGSTOP) != 0)
			return false;
		stopped_ = pid;
		return true;
	}
	pid_t stopped_ = -1;
};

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
	// tool leaves the pipe full for up to its 2 s limit
	EXPECT_LT(longestFull, 1s) << "the module waited "
				   << std::chrono::duration_cast<std::chrono::milliseconds>(longestFull)
					      .count()
				   << " ms on its standard error";
	EXPECT_TRUE(session_->running());
}

// "status: 0.0 images/s, Status 0, MeanGrey 61, Count 4, ..." with the
// values when shown.
struct Status {
	std::string rate, values;
};

std::vector<Status> statusLinesFrom(const std::string &log, size_t from)
{
	std::vector<Status> lines;
	std::regex re("camera: status: ([0-9.-]+) images/s, (.*), image buffers in use [0-9]+");
	std::string tail = log.substr(std::min(from, log.size()));
	for (std::sregex_iterator m(tail.begin(), tail.end(), re), end; m != end; ++m)
		lines.push_back({ (*m)[1], (*m)[2] });
	return lines;
}

TEST_F(SessionLoop, StatusLineNeverShowsAnOlderImagesResultAsCurrent)
{
	const std::string stale = "no result for the newest image";
	// results flow
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			for (auto &l : statusLinesFrom(sessionLog(), 0))
				if (l.values.rfind("Status ", 0) == 0 && l.rate != "0.0")
					return true;
			return false;
		},
		60s))
		<< sessionLog();
	// the manager stops taking images; the FPGA goes on making them
	const size_t from = sessionLog().size();
	ASSERT_TRUE(stopProgram(pidOf("zoq_ipsm_ipm")));
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			auto lines = statusLinesFrom(sessionLog(), from);
			return std::count_if(lines.begin(), lines.end(),
					     [&](const Status &l) { return l.values == stale; }) >= 3;
		},
		60s))
		<< sessionLog().substr(from);
	// no line after the first without a new result shows values
	bool idle = false;
	for (auto &l : statusLinesFrom(sessionLog(), from)) {
		idle |= l.rate == "0.0";
		if (idle) {
			EXPECT_EQ(l.values, stale) << "rate " << l.rate;
		}
	}
	// and once results come again, they are shown
	const size_t resumed = sessionLog().size();
	ASSERT_EQ(kill(stopped_, SIGCONT), 0);
	stopped_ = -1;
	EXPECT_TRUE(e2e::waitUntil(
		[&] {
			for (auto &l : statusLinesFrom(sessionLog(), resumed))
				if (l.values.rfind("Status ", 0) == 0)
					return true;
			return false;
		},
		60s))
		<< sessionLog().substr(resumed);
}

} // namespace
} // namespace session
