// A control-tool call that the session cancels (a query past its time, a
// stop) ends with every program the call started, not the call alone, also
// when the cancel lands between the call's fork and its process group.
#include <limits.h>
#include <stdint.h>
#include <sys/types.h>

// the supervisor's C declarations, apart from the tests' namespace session
namespace supervisor {
extern "C" {
#include "session.h"
}
} // namespace supervisor
#include "session_test_hook.h"

#include "session_fixture.h"
#include "wait_until.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace session {
namespace {

// Runs once when a kill of a process group finds no such group, before the
// caller goes on: a cancel's kill of the call's group has missed, and its
// next step (a kill of the call alone) has not come yet.
std::function<void()> whenNoGroup;
// Kills of a process group so far: a cancel's passes through the test's kill.
int groupKills;

} // namespace
} // namespace session

// The cancel's kills, seen by the test (every other kill of this program
// passes through unchanged).
extern "C" int kill(pid_t pid, int sig) noexcept
{
	const int r = static_cast<int>(syscall(SYS_kill, pid, sig));

	if (pid < -1)
		session::groupKills++;
	if (r < 0 && errno == ESRCH && pid < -1 && session::whenNoGroup) {
		auto then = std::move(session::whenNoGroup);
		session::whenNoGroup = nullptr;
		then();
		errno = ESRCH;
	}
	return r;
}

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

// The side of the call's start that the start's hook holds between the fork
// and that side's setpgid.
enum class Hold { nothing, child, parent };

// Holds the child until the test writes to or closes gate[1].
int gate[2] = { -1, -1 };

// In the forked child: async-signal-safe calls only.
void holdChild(pid_t child)
{
	char c;

	if (child != 0)
		return;
	close(gate[1]);
	while (read(gate[0], &c, 1) < 0 && errno == EINTR)
		;
}

// Holds the supervisor until the call has started a program of its own (a
// child of the call runs); whether it had, for the test to check: else the
// supervisor's setpgid could have come first, and the case would test
// nothing of its own.
bool parentHeldUntilTheProgramRan = false;
void holdParent(pid_t child)
{
	if (child == 0)
		return;
	parentHeldUntilTheProgramRan = e2e::waitUntil(
		[child] {
			return !processesWhere([child](pid_t p) {
					auto st = procStatus(p);
					return st.count("PPid") && std::stol(st["PPid"]) == child;
				}).empty();
		},
		30s);
}

struct Window {
	const char *name;
	Hold hold;
};

TEST(SessionJob, ACancelledCallEndsWithTheProgramsItStarted)
{
	static const Window windows[] = {
		// the call has started its program when it is cancelled
		{ "a running call", Hold::nothing },
		// the cancel's kill of the group comes while the child has not
		// made its group; the child runs on before the kill of the call
		// alone: only the supervisor's setpgid has the group there
		{ "child held before its setpgid", Hold::child },
		// the supervisor has not made the group when the call starts its
		// program: only the child's own setpgid puts that program in it
		{ "supervisor held before its setpgid", Hold::parent },
	};
	// a call that starts a program of its own, says its pid and waits for it
	char *argv[] = { const_cast<char *>("sh"), const_cast<char *>("-c"),
			 const_cast<char *>("sleep 300 & echo $!; wait"), nullptr };

	for (const Window &w : windows) {
		SCOPED_TRACE(w.name);
		ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
		parentHeldUntilTheProgramRan = false;
		session_start_hook = w.hold == Hold::child ? holdChild :
				     w.hold == Hold::parent ? holdParent :
							      nullptr;
		supervisor::session_job job{};
		job.fd = -1;
		job.pid = supervisor::session_start_command(argv, &job.fd, false);
		session_start_hook = nullptr;
		ASSERT_GT(job.pid, 0);
		if (w.hold == Hold::parent) {
			EXPECT_TRUE(parentHeldUntilTheProgramRan) << "the call started no program within 30 s";
		}
		const pid_t call = job.pid;
		// whatever the test's outcome, nothing of the call outlives it
		struct Reap {
			pid_t call, started = -1;
			~Reap()
			{
				for (int &fd : gate) {
					if (fd >= 0)
						close(fd);
					fd = -1;
				}
				if (started > 0 && alive(started))
					kill(started, SIGKILL);
				if (call > 0 && kill(call, SIGKILL) == 0)
					waitpid(call, nullptr, 0);
			}
		} reap{ call };
		auto programStarted = [&] {
			const std::string said = firstLine(job.fd, 30s);
			if (!said.empty())
				reap.started = static_cast<pid_t>(std::stol(said));
		};

		if (w.hold == Hold::child) {
			// should the kill of the group miss, the child runs on and
			// starts its program before the call alone is killed
			whenNoGroup = [&] {
				close(gate[1]);
				gate[1] = -1;
				programStarted();
			};
		} else {
			programStarted();
			ASSERT_GT(reap.started, 0) << "the call did not say its program's pid";
			ASSERT_TRUE(alive(reap.started));
		}
		const int groupKillsBefore = groupKills;
		supervisor::session_job_cancel(&job);
		whenNoGroup = nullptr;
		ASSERT_EQ(groupKills, groupKillsBefore + 1) << "the cancel's kill was not seen";

		int status = 0;
		const bool reaped = e2e::waitUntil(
			[&] { return waitpid(call, &status, WNOHANG) == call; }, 10s);
		ASSERT_TRUE(reaped) << "the cancelled call did not end";
		reap.call = -1;
		EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
		const pid_t started = reap.started;
		if (started > 0) {
			EXPECT_TRUE(e2e::waitUntil([&] { return !alive(started); }, 5s))
				<< "the program the call started still runs";
		}
	}
}

} // namespace
} // namespace session
