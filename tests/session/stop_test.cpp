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
#include <iterator>
#include <set>
#include <sstream>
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

class SessionStops : public OwnSessions {
protected:

	// Until the supervisor itself runs (the runners before it exec it; a
	// loaded machine may take seconds to start them).
	static bool scriptRuns(pid_t pid)
	{
		return e2e::waitUntil(
			[pid] {
				return readFile("/proc/" + std::to_string(pid) + "/cmdline")
					       .find("zoq_camera_session") != std::string::npos;
			},
			60s, 5ms);
	}

	static pid_t newestPid(const std::string &log, const std::string &program)
	{
		std::regex re("camera: started " + program + " \\(pid ([0-9]+)\\)");
		pid_t pid = -1;
		for (std::sregex_iterator m(log.begin(), log.end(), re), end; m != end; ++m)
			pid = static_cast<pid_t>(std::stol((*m)[1]));
		return pid;
	}
};

// Ten sessions stopped at one kind of moment, by SIGTERM and Ctrl-C in turn;
// each kind a test of its own, so that the three can run side by side.
class SessionStopsAt : public SessionStops, public ::testing::WithParamInterface<Moment> {};

TEST_P(SessionStopsAt, AnyMomentEndsTheSessionAndLeavesNothingBehind)
{
	const unsigned seed = std::random_device{}();
	SCOPED_TRACE("random seed " + std::to_string(seed));
	std::mt19937 rng(seed);
	auto upTo = [&](int ms) {
		return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, ms)(rng));
	};

	const Moment moment = GetParam();
	for (int round = 0; round < 10; round++) {
		const int sig = round % 2 ? SIGINT : SIGTERM;
		SCOPED_TRACE("round " + std::to_string(round) + ": " + strsignal(sig) + " " + name(moment));

		// its own process group, so that SIGINT reaches it as Ctrl-C does
		std::vector<std::string> cmd = sessionCommand(dir_, false, { "/usr/bin/setsid" });
		std::string program = cmd.front();
		cmd.erase(cmd.begin());
		e2e::ChildProcess s("session-" + std::to_string(round), program, cmd,
				    withCleanStop(), dir_);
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
		SessionTraces traces = sessionTraces(pid);
		if (moment != Moment::StartUp) {
			ASSERT_TRUE(traces.known()) << "no state of the session";
		}
		if (sig == SIGINT)
			kill(-pid, SIGINT);
		else
			kill(pid, SIGTERM);
		if (!traces.known())
			traces = tracesOnceMade(s);

		// the whole stop, with all the time a loaded machine may need
		std::optional<int> rc = s.wait(stopEndBound(kCleanStopWait));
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
		// an ordinary stop during the start is no failure of any step
		if (moment == Moment::StartUp) {
			EXPECT_FALSE(std::regex_search(log, std::regex("camera: [^\n]* failed")))
				<< log;
		}
		// a session stopped before it made anything has nothing to leave
		if (traces.known())
			expectNothingLeft(traces);
		if (HasFailure())
			break;
	}
}

INSTANTIATE_TEST_SUITE_P(Moments, SessionStopsAt,
			 ::testing::Values(Moment::StartUp, Moment::StatusLine, Moment::ModuleRestart),
			 [](const auto &info) {
				 switch (info.param) {
				 case Moment::StartUp:
					 return "StartUp";
				 case Moment::StatusLine:
					 return "StatusLine";
				 default:
					 return "ModuleRestart";
				 }
			 });

// However the supervisor ends, nothing it started runs on and nothing it
// made stays: a hang-up (a closed terminal, a dropped ssh connection) and
// Ctrl-\\ (SIGQUIT) stop it as SIGTERM does; after SIGKILL its programs end
// with it and its directories are removed. SIGKILL to its whole process group
// (the supervisor and the first process of its PID namespace) leaves its
// state directory and scratch mount point, which the next start removes. A
// new session in the same network namespace then starts at once: the ports
// are free.
struct EndCase {
	const char *name;
	int sig;
	bool group;	// to the supervisor's process group
	int status;	// the supervisor's exit status
};

const EndCase kEnds[] = {
	{ "HangUp", SIGHUP, false, 0 },
	{ "Quit", SIGQUIT, false, 0 },
	{ "Kill", SIGKILL, false, 128 + SIGKILL },
	{ "KillProcessGroup", SIGKILL, true, 128 + SIGKILL },
};

class SessionEnds : public SessionStops, public ::testing::WithParamInterface<EndCase> {
protected:
	// The processes that hold a session's mark, @zoq-camera-session, in the
	// network namespace of the process net (its socket's inode in
	// /proc/net/unix), with their names.
	static std::string markHolders(pid_t net)
	{
		std::set<std::string> inodes;
		std::istringstream table(readFile("/proc/" + std::to_string(net) + "/net/unix"));
		for (std::string line; std::getline(table, line);) {
			std::istringstream f(line);
			std::vector<std::string> fields{ std::istream_iterator<std::string>(f), {} };
			if (fields.size() >= 8 && fields[7] == "@zoq-camera-session")
				inodes.insert("socket:[" + fields[6] + "]");
		}
		std::string held;
		std::error_code ec;
		for (pid_t pid : processesWhere([](pid_t) { return true; }))
			for (auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
				if (inodes.count(fs::read_symlink(e.path(), ec).string()))
					held += std::to_string(pid) + " " +
						readFile("/proc/" + std::to_string(pid) + "/comm");
		return held.empty() ? "no process that can be seen" : held;
	}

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
			withCleanStop(), dir_);
	}
};

TEST_P(SessionEnds, LeavesNothingRunningAndNothingThatBlocksTheNext)
{
	const EndCase &c = GetParam();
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
	const SessionTraces traces = sessionTraces(pid);
	ASSERT_TRUE(traces.known());
	ASSERT_GT(traces.init, 0);

	ASSERT_EQ(kill(c.group ? -pid : pid, c.sig), 0);
	EXPECT_EQ(s->wait(stopEndBound(kCleanStopWait)), std::optional<int>(c.status))
		<< s->stderrText();
	// the namespace's first process, and with it every program, ends
	EXPECT_TRUE(e2e::waitUntil([&] { return !alive(traces.init); }, 10s));
	EXPECT_TRUE(e2e::waitUntil([&] { return processesOf(traces.uid).empty(); }, 10s))
		<< "programs of the session still run";
	if (c.sig != SIGKILL) {
		EXPECT_NE(s->stderrText().find("camera: stopped"), std::string::npos)
			<< s->stderrText();
	}
	// a killed group's directories wait for the next start
	if (!c.group)
		expectNothingLeft(traces);
	// its mark in the network namespace (a socket) goes with the last
	// process that holds it: the next start refuses while one is still
	// ending, as it should, and so is started once none is
	std::string holders;
	EXPECT_TRUE(e2e::waitUntil(
		[&] {
			if (readFile("/proc/" + std::to_string(net.pid()) + "/net/unix")
				    .find("@zoq-camera-session") == std::string::npos)
				return true;
			holders = markHolders(net.pid());
			return false;
		},
		10s))
		<< "the killed session's mark is still held by: " << holders;

	auto next = startIn(net, "next");
	EXPECT_TRUE(next->waitForStderr("camera: running", 120s)) << next->stderrText();
	expectNothingLeft(traces);
	const SessionTraces nextTraces = sessionTraces(next->pid());
	next->signal(SIGTERM);
	EXPECT_EQ(next->wait(stopEndBound(kCleanStopWait)), std::optional<int>(0))
		<< next->stderrText();
	expectNothingLeft(nextTraces);
}

// Two sessions whose supervisors have the same pid, in two PID namespaces
// (containers, parallel CI jobs) on one build tree: both run, each holds a
// state directory of its own, the camera shell run in each one's PID
// namespace enters that session, and each stops cleanly.
TEST_F(SessionStops, TwoSessionsWithOnePidInTwoPidNamespacesBothRun)
{
	std::vector<std::unique_ptr<e2e::ChildProcess>> sessions;
	for (const char *name : { "first", "second" })
		sessions.push_back(std::make_unique<e2e::ChildProcess>(
			name, "/usr/bin/unshare",
			// --kill-child: the session ends with the test, whatever ends it
			std::vector<std::string>{ "--pid", "--fork", "--kill-child", "--net",
						  "--mount-proc", "/bin/sh",
						  "-c",
						  "ip link set lo up && exec \"$0\" \"$1\"",
						  ZOQ_SOURCE_DIR "/scripts/camera-session.sh",
						  ZOQ_BUILD_DIR },
			withCleanStop(), dir_));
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
	std::vector<SessionTraces> traces;
	for (size_t i = 0; i < sessions.size(); i++) {
		traces.push_back(sessionTraces(supervisors[i]));
		const SessionTraces &t = traces.back();
		ASSERT_TRUE(t.known()) << "no state of session " << i;
		const std::string outer = std::to_string(sessions[i]->pid());
		const std::string inner = std::to_string(supervisors[i]);
		// the shell sees the session's pids where its /proc is
		e2e::ChildProcess shell(
			"shell" + std::to_string(i), "/usr/bin/nsenter",
			{ "--pid=/proc/" + inner + "/ns/pid", "--mount=/proc/" + outer + "/ns/mnt",
			  "--net=/proc/" + inner + "/ns/net", ZOQ_SOURCE_DIR "/scripts/camera-shell.sh",
			  "id", "-u" },
			e2e::ChildProcess::Env{ { "ZOQ_SESSION", t.state } }, dir_);
		EXPECT_EQ(shell.wait(60s), std::optional<int>(0)) << shell.stderrText();
		EXPECT_EQ(shell.stdoutText(), std::to_string(t.uid) + "\n") << t.state;
	}
	EXPECT_NE(traces[0].state, traces[1].state);
	EXPECT_NE(traces[0].uid, traces[1].uid);
	for (pid_t p : supervisors)
		ASSERT_EQ(kill(p, SIGTERM), 0);
	for (auto &s : sessions)
		EXPECT_EQ(s->wait(stopEndBound(kCleanStopWait)), std::optional<int>(0))
			<< s->stderrText();
	for (auto &t : traces)
		expectNothingLeft(t);
}

INSTANTIATE_TEST_SUITE_P(Signals, SessionEnds, ::testing::ValuesIn(kEnds),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace session
