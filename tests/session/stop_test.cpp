// Stopping the camera session at any moment: during its start-up, while its
// status line queries the FPGA, while a module is being restarted; with
// SIGTERM to the script or with Ctrl-C (SIGINT to its process group). The
// session always ends by itself, says so, and leaves nothing behind: no
// process, no scratch mount point, no state directory.
#include "session_fixture.h"
#include "wait_until.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

namespace session {
namespace {

namespace fs = std::filesystem;
using e2e::readFile;

enum class Moment { StartUp, StatusLine, ModuleRestart };

const char *name(Moment m)
{
	switch (m) {
	case Moment::StartUp:
		return "during start-up";
	case Moment::StatusLine:
		return "while the status line queries";
	case Moment::ModuleRestart:
		return "while a module restarts";
	}
	return "?";
}

// Processes whose command line names text (the readiness listener runs as
// root with the scratch directory in its arguments).
std::vector<pid_t> processesNaming(const std::string &text)
{
	return processesWhere([&text](pid_t pid) {
		return readFile("/proc/" + std::to_string(pid) + "/cmdline").find(text) != std::string::npos;
	});
}

class SessionStops : public OwnSessions {
protected:

	// Until the supervisor itself runs (the runners before it exec it).
	static bool scriptRuns(pid_t pid)
	{
		return e2e::waitUntil(
			[pid] {
				return readFile("/proc/" + std::to_string(pid) + "/cmdline")
					       .find("zoq_camera_session") != std::string::npos;
			},
			10s, 5ms);
	}

	static pid_t newestPid(const std::string &log, const std::string &program)
	{
		std::regex re("camera: started " + program + " \\(pid ([0-9]+)\\)");
		pid_t pid = -1;
		for (std::sregex_iterator m(log.begin(), log.end(), re), end; m != end; ++m)
			pid = static_cast<pid_t>(std::stol((*m)[1]));
		return pid;
	}

	static std::string stateDir(pid_t pid)
	{
		return ZOQ_BUILD_DIR "/camera-sessions/" + std::to_string(pid);
	}

	// The session's user, once its state file is written (0 before).
	static unsigned sessionUid(pid_t pid)
	{
		std::smatch m;
		std::string info = readFile(stateDir(pid) + "/info");
		if (!std::regex_search(info, m, std::regex("(^|\n)uid=([0-9]+)\n")))
			return 0;
		return static_cast<unsigned>(std::stoul(m[2]));
	}

	// Nothing of the session with script pid and user uid (0: unknown) is
	// left on the host.
	static void expectNothingLeft(pid_t pid, unsigned uid)
	{
		// its scratch mount point is named after its state directory
		const std::string scratch = "/run/zoq-camera/" + std::to_string(pid) + ".";
		// a killed program may take a moment to be reaped, and what a
		// killed supervisor leaves is removed after its programs are killed
		std::vector<pid_t> users, naming;
		e2e::waitUntil(
			[&] {
				users = uid ? processesOf(uid) : std::vector<pid_t>{};
				naming = processesNaming(scratch);
				return users.empty() && naming.empty() && !fs::exists(stateDir(pid));
			},
			5s, 50ms);
		EXPECT_TRUE(users.empty()) << users.size() << " processes of the session's user left";
		EXPECT_TRUE(naming.empty()) << naming.size() << " processes naming " << scratch << " left";
		std::error_code ec;
		for (auto &e : fs::directory_iterator("/run/zoq-camera", ec))
			EXPECT_NE(e.path().string().rfind(scratch, 0), 0u) << e.path() << " left";
		EXPECT_FALSE(fs::exists(stateDir(pid))) << "state directory left";
	}
};

TEST_F(SessionStops, AStopAtAnyMomentEndsTheSessionAndLeavesNothingBehind)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("random seed " + std::to_string(seed));
	std::mt19937 rng(seed);
	auto upTo = [&](int ms) {
		return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, ms)(rng));
	};

	for (int round = 0; round < 30; round++) {
		const Moment moment = static_cast<Moment>(round % 3);
		const int sig = (round / 3) % 2 ? SIGINT : SIGTERM;
		SCOPED_TRACE("round " + std::to_string(round) + ": " + strsignal(sig) + " " + name(moment));

		// its own process group, so that SIGINT reaches it as Ctrl-C does
		std::vector<std::string> cmd = sessionCommand(dir_, false, { "/usr/bin/setsid" });
		std::string program = cmd.front();
		cmd.erase(cmd.begin());
		e2e::ChildProcess s("session-" + std::to_string(round), program, cmd,
				    {}, dir_);
		const pid_t pid = s.pid();
		ASSERT_TRUE(scriptRuns(pid)) << s.stderrText();

		switch (moment) {
		case Moment::StartUp:
			std::this_thread::sleep_for(upTo(3000));
			break;
		case Moment::StatusLine:
			ASSERT_TRUE(s.waitForStderr("camera: status:", 120s)) << s.stderrText();
			std::this_thread::sleep_for(upTo(1000));
			break;
		case Moment::ModuleRestart: {
			ASSERT_TRUE(s.waitForStderr("camera: running", 120s)) << s.stderrText();
			pid_t sys = newestPid(s.stderrText(), "zoq_ipsm_sys");
			ASSERT_GT(sys, 0);
			ASSERT_EQ(kill(sys, SIGKILL), 0);
			ASSERT_TRUE(s.waitForStderr("restarting it in 1 s", 30s)) << s.stderrText();
			std::this_thread::sleep_for(upTo(1500));
			break;
		}
		}
		const unsigned uid = sessionUid(pid);
		if (moment != Moment::StartUp) {
			ASSERT_NE(uid, 0u) << "no user id in " << stateDir(pid) << "/info";
		}
		if (sig == SIGINT)
			kill(-pid, SIGINT);
		else
			kill(pid, SIGTERM);

		// the whole stop within ZOQ_STOP_WAIT (5 s), plus what its last
		// steps take on a loaded machine
		std::optional<int> rc = s.wait(15s);
		ASSERT_TRUE(rc.has_value()) << "the session did not end:\n" << s.stderrText();
		const std::string log = s.stderrText();
		EXPECT_EQ(log.find("longjmp"), std::string::npos) << log;
		if (*rc == 128 + sig)
			// ended by the signal itself: only before the script
			// installed its handler, when it had made nothing yet
			EXPECT_EQ(log.find("camera: "), std::string::npos) << log;
		else {
			// asked to stop, every program ended by itself
			EXPECT_EQ(*rc, 0) << log;
			EXPECT_EQ(log.find("; killed"), std::string::npos) << log;
			EXPECT_NE(log.find("camera: stopped"), std::string::npos) << log;
		}
		expectNothingLeft(pid, uid);
		if (HasFailure())
			break;
	}
}

// However the supervisor ends, nothing it started runs on and nothing it
// made stays: a hang-up (a closed terminal, a dropped ssh connection) and
// Ctrl-\ (SIGQUIT) stop it as SIGTERM does; after SIGKILL its programs end
// with it and its directories are removed. A new session in the same network
// namespace then starts at once: the ports are free.
struct EndCase {
	const char *name;
	int sig;
	int status;	// the supervisor's exit status
};

const EndCase kEnds[] = {
	{ "HangUp", SIGHUP, 0 },
	{ "Quit", SIGQUIT, 0 },
	{ "Kill", SIGKILL, 128 + SIGKILL },
};

class SessionEnds : public SessionStops, public ::testing::WithParamInterface<EndCase> {
protected:
	// A session in the network namespace of the process net.
	std::unique_ptr<e2e::ChildProcess> startIn(const e2e::ChildProcess &net,
						   const std::string &name)
	{
		return std::make_unique<e2e::ChildProcess>(
			name, "/usr/bin/nsenter",
			std::vector<std::string>{ "--net=/proc/" + std::to_string(net.pid()) + "/ns/net",
						  "/usr/bin/setsid",
						  ZOQ_SOURCE_DIR "/scripts/camera-session.sh",
						  ZOQ_BUILD_DIR },
			e2e::ChildProcess::Env{}, dir_);
	}
};

TEST_P(SessionEnds, LeavesNothingRunningAndNothingThatBlocksTheNext)
{
	// holds a network namespace of the test's own for both sessions
	e2e::ChildProcess net("net", "/usr/bin/unshare",
			      { "--net", "/bin/sh", "-c", "ip link set lo up && exec sleep 300" },
			      {}, dir_);
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			return readFile("/proc/" + std::to_string(net.pid()) + "/cmdline")
				       .find("sleep") != std::string::npos;
		},
		10s));
	auto s = startIn(net, "session");
	const pid_t pid = s->pid();
	ASSERT_TRUE(s->waitForStderr("camera: running", 120s)) << s->stderrText();
	const unsigned uid = sessionUid(pid);
	ASSERT_NE(uid, 0u);
	std::vector<pid_t> started;
	const std::string log = s->stderrText();
	std::regex re("(started [a-z_]+|FPGA simulator ready) \\(pid ([0-9]+)\\)");
	for (std::sregex_iterator m(log.begin(), log.end(), re), end; m != end; ++m)
		started.push_back(static_cast<pid_t>(std::stol((*m)[2])));
	ASSERT_EQ(started.size(), 6u) << log;

	ASSERT_EQ(kill(pid, GetParam().sig), 0);
	EXPECT_EQ(s->wait(60s), std::optional<int>(GetParam().status)) << s->stderrText();
	const bool gone = e2e::waitUntil(
		[&] {
			for (pid_t p : started)
				if (kill(p, 0) == 0)
					return false;
			return true;
		},
		10s);
	EXPECT_TRUE(gone) << "programs of the session still run";
	if (GetParam().sig != SIGKILL) {
		EXPECT_NE(s->stderrText().find("camera: stopped"), std::string::npos)
			<< s->stderrText();
	}
	expectNothingLeft(pid, uid);

	auto next = startIn(net, "next");
	EXPECT_TRUE(next->waitForStderr("camera: running", 120s)) << next->stderrText();
	const unsigned nextUid = sessionUid(next->pid());
	next->signal(SIGTERM);
	EXPECT_EQ(next->wait(60s), std::optional<int>(0)) << next->stderrText();
	expectNothingLeft(next->pid(), nextUid);
}

// Two sessions whose supervisors have the same pid, in two PID namespaces
// (containers, parallel CI jobs) on one build tree: both run, and each
// stops cleanly.
TEST_F(SessionStops, TwoSessionsWithOnePidInTwoPidNamespacesBothRun)
{
	std::vector<std::unique_ptr<e2e::ChildProcess>> sessions;
	for (const char *name : { "first", "second" })
		sessions.push_back(std::make_unique<e2e::ChildProcess>(
			name, "/usr/bin/unshare",
			std::vector<std::string>{ "--pid", "--fork", "--net", "--mount-proc", "/bin/sh",
						  "-c",
						  "ip link set lo up && exec \"$0\" \"$1\"",
						  ZOQ_SOURCE_DIR "/scripts/camera-session.sh",
						  ZOQ_BUILD_DIR },
			e2e::ChildProcess::Env{}, dir_));
	std::vector<pid_t> supervisors;
	for (auto &s : sessions) {
		ASSERT_TRUE(s->waitForStderr("camera: running", 120s)) << s->stderrText();
		// unshare's child, pid 1 of its namespace
		const std::string pid = std::to_string(s->pid());
		const pid_t child = static_cast<pid_t>(
			std::atol(readFile("/proc/" + pid + "/task/" + pid + "/children").c_str()));
		ASSERT_GT(child, 0);
		const std::string nspid = procStatus(child)["NSpid"];
		EXPECT_EQ(nspid.substr(nspid.rfind('\t') + 1), "1") << nspid;
		supervisors.push_back(child);
	}
	for (pid_t p : supervisors)
		ASSERT_EQ(kill(p, SIGTERM), 0);
	for (auto &s : sessions)
		EXPECT_EQ(s->wait(30s), std::optional<int>(0)) << s->stderrText();
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEnds, ::testing::ValuesIn(kEnds),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace session
