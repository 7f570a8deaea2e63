// A control-tool call that the session cancels (a query past its time, a
// stop) ends with every program the call started, not the call alone.
#include <limits.h>
#include <stdint.h>
#include <sys/types.h>

// the supervisor's C declarations, apart from the tests' namespace session
namespace supervisor {
extern "C" {
#include "session.h"
}
} // namespace supervisor

#include "session_fixture.h"
#include "wait_until.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace session {
namespace {

// What fd gives until its first line, within timeout.
std::string firstLine(int fd, std::chrono::milliseconds timeout)
{
	std::string text;
	e2e::waitUntil(
		[&] {
			char buf[64];
			struct pollfd p = { fd, POLLIN, 0 };
			ssize_t n = poll(&p, 1, 0) > 0 ? read(fd, buf, sizeof(buf)) : 0;
			if (n > 0)
				text.append(buf, static_cast<size_t>(n));
			return text.find('\n') != std::string::npos || n < 0;
		},
		timeout, 5ms);
	return text.substr(0, text.find('\n'));
}

TEST(SessionJob, ACancelledCallEndsWithTheProgramsItStarted)
{
	supervisor::session_job job{};
	job.fd = -1;
	// a call that started a program of its own and waits for it
	char *argv[] = { const_cast<char *>("sh"), const_cast<char *>("-c"),
			 const_cast<char *>("sleep 300 & echo $!; wait"), nullptr };
	job.pid = supervisor::session_start_command(argv, &job.fd, false);
	ASSERT_GT(job.pid, 0);
	const pid_t call = job.pid;
	// whatever the test's outcome, nothing of the call outlives it
	struct Reap {
		pid_t call, started = -1;
		~Reap()
		{
			if (started > 0 && alive(started))
				kill(started, SIGKILL);
			if (call > 0 && kill(call, SIGKILL) == 0)
				waitpid(call, nullptr, 0);
		}
	} reap{ call };
	const std::string said = firstLine(job.fd, 30s);
	ASSERT_FALSE(said.empty()) << "the call did not say its program's pid";
	const pid_t started = reap.started = static_cast<pid_t>(std::stol(said));
	ASSERT_TRUE(alive(started));

	supervisor::session_job_cancel(&job);
	int status = 0;
	const bool reaped =
		e2e::waitUntil([&] { return waitpid(call, &status, WNOHANG) == call; }, 10s);
	ASSERT_TRUE(reaped) << "the cancelled call did not end";
	reap.call = -1;
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
	EXPECT_TRUE(e2e::waitUntil([&] { return !alive(started); }, 10s))
		<< "the program the call started still runs";
}

} // namespace
} // namespace session
