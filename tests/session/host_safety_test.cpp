// The camera session never touches the host it is started on: started
// directly (not through scripts/run-camera.sh), with PID 1's namespaces
// readable or not, it leaves the caller's mounts, their propagation,
// /etc/ld.so.preload and /tmp as they were; where it may not make
// namespaces of its own it changes nothing at all. Of two sessions started
// at the same moment, one refuses at once and starts nothing (one started
// beside a running one: running_camera_test.cpp). It removes only what a
// dead session left, and takes only a user id that nothing of the host has.
#include "session_fixture.h"
#include "wait_until.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace session {
namespace {

namespace fs = std::filesystem;

// The sections "== NAME" of the output of tests/session/mistaken-start.
std::map<std::string, std::string> sections(const std::string &out)
{
	std::map<std::string, std::string> s;
	std::string name;
	size_t at = 0;

	while (at < out.size()) {
		size_t end = out.find('\n', at);
		if (end == std::string::npos)
			end = out.size();
		std::string line = out.substr(at, end - at);
		if (line.rfind("== ", 0) == 0)
			name = line.substr(3);
		else
			s[name] += line + "\n";
		at = end + 1;
	}
	return s;
}

class MistakenStart : public ::testing::TestWithParam<const char *> {
protected:
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "the camera session needs root for its namespaces";
	}
};

TEST_P(MistakenStart, StartedDirectlyTheSessionLeavesItsCallersMountsAndFilesAlone)
{
	char tmpl[] = "/tmp/zoq-mistaken-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	std::string dir = tmpl;
	std::string out;
	{
		e2e::ChildProcess p("mistaken", ZOQ_SOURCE_DIR "/tests/session/mistaken-start",
				    { ZOQ_SOURCE_DIR, ZOQ_BUILD_DIR, GetParam() }, withCleanStop(), dir);
		std::optional<int> rc = p.wait(240s);
		ASSERT_EQ(rc, std::optional<int>(0)) << p.stderrText() << p.stdoutText();
		out = p.stdoutText();
	}
	std::filesystem::remove_all(dir);

	auto s = sections(out);
	const std::string &log = s["log"];
	SCOPED_TRACE("session log:\n" + log);
	// it runs there, in namespaces of its own, and stops: a refusal (say
	// for what an earlier session left) would test nothing of the host
	EXPECT_NE(log.find("camera: running"), std::string::npos);
	EXPECT_NE(log.find("camera: stopped"), std::string::npos);
	EXPECT_NE(out.find("== status 0\n"), std::string::npos);
	// the caller's mounts (with their propagation), the preload list and a
	// file written in /tmp while the session ran
	ASSERT_NE(s["before"].find(" shared:"), std::string::npos) << "the host has no shared mount";
	EXPECT_EQ(s["while"].substr(0, s["while"].find("-- marker")),
		  s["before"].substr(0, s["before"].find("-- marker")));
	EXPECT_EQ(s["after"].substr(0, s["after"].find("-- marker")),
		  s["before"].substr(0, s["before"].find("-- marker")));
	EXPECT_NE(s["after"].find("-- marker\nbefore\nwhile\n"), std::string::npos) << s["after"];
}

INSTANTIATE_TEST_SUITE_P(Pid1Namespaces, MistakenStart, ::testing::Values("readable", "hidden"));

// Where a step of its own namespaces cannot be taken (a container's system
// call filter refuses unshare, or forbids writing a queue limit), or a
// module program is there but cannot be run, the session says so in one
// line and goes no further: the caller's mounts, their propagation and the
// queue limits of its IPC namespace stay as they were. All of it runs in
// namespaces of the test's own (PID included: a session that went on
// regardless would otherwise work in the host's), and a session that goes
// on fails the test at its first other line.
struct RefusalCase {
	const char *name;
	const char *runner;	// what runs the session ($1: the preload library)
	const char *line;
};

// the limit's file cannot be opened for writing
#define FORBID(file)                                                                        \
	"env LD_PRELOAD=\"$1\" ZOQ_FAIL_OPEN=" file                                         \
	" ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\""

const RefusalCase kRefusals[] = {
	{ "UnshareRefused", ZOQ_DENY_UNSHARE,
	  "camera: cannot enter mount, IPC and PID namespaces of its own (Operation not "
	  "permitted); nothing was changed\n" },
	{ "QueueDepthForbidden", FORBID("/proc/sys/fs/mqueue/msg_max"),
	  "camera: cannot raise the queue depth to 256 (Permission denied)\n" },
	{ "QueueCountForbidden", FORBID("/proc/sys/fs/mqueue/queues_max"),
	  "camera: cannot raise the number of queues to 256 (Permission denied)\n" },
	// the manager's program without an execute bit, in a mount namespace
	// of its own
	{ "ProgramNotRunnable",
	  "unshare --mount sh -c 'mount -t tmpfs -o size=1m tmpfs /mnt && : >/mnt/ipm && "
	  "chmod 0644 /mnt/ipm && mount --bind /mnt/ipm \"$1/modules/ipm/zoq_ipsm_ipm\" && "
	  "exec \"$0\" \"$1\"'",
	  "camera: zoq_ipsm_ipm is in this tree but cannot be run by the session's user (mode "
	  "0644); nothing was started\n" },
	// the program runnable, its directory not searchable by the session's
	// user (root, the test's, could search it)
	{ "DirectoryNotSearchable",
	  "unshare --mount sh -c 'mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$1/modules/ipm\" && "
	  ": >\"$1/modules/ipm/zoq_ipsm_ipm\" && chmod 0755 \"$1/modules/ipm/zoq_ipsm_ipm\" && "
	  "exec \"$0\" \"$1\"'",
	  "camera: zoq_ipsm_ipm is in this tree but cannot be run by the session's user (it "
	  "cannot search modules/ipm, mode 0700); nothing was started\n" },
};

class SessionRefuses : public OwnSessions, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SessionRefuses, InOneLineAndChangesNothing)
{
	const RefusalCase &c = GetParam();
	const std::string script =
		std::string("mount --make-rshared / && ip link set lo up || exit 125\n") +
		"snap() {\n"
		"  echo \"== $1\"; cat /proc/self/mountinfo\n"
		"  cat /proc/sys/fs/mqueue/msg_max /proc/sys/fs/mqueue/queues_max\n"
		"}\n"
		"snap before\n"
		"eval \"$0\" '\"$2/scripts/camera-session.sh\" \"$3\"' </dev/null >/dev/null\n"
		"echo \"== status $?\"\n"
		"snap after\n";
	e2e::ChildProcess p("refused", "/usr/bin/unshare",
			    { "--mount", "--ipc", "--net", "--pid", "--fork", "--kill-child",
			      "--mount-proc", "--propagation", "private", "/bin/sh", "-c", script,
			      c.runner, ZOQ_FAIL_OPEN, ZOQ_SOURCE_DIR, ZOQ_BUILD_DIR },
			    {}, dir_);
	// until it ended, or said more than its refusal
	std::string said;
	e2e::waitUntil(
		[&] {
			said = p.stderrText();
			return !p.running() || said.size() > std::strlen(c.line) ||
			       std::string(c.line).compare(0, said.size(), said) != 0;
		},
		60s, 5ms);
	ASSERT_EQ(p.wait(0s), std::optional<int>(0)) << "it went on:\n" << said << p.stdoutText();
	auto s = sections(p.stdoutText());
	EXPECT_NE(p.stdoutText().find("== status 1\n"), std::string::npos) << p.stdoutText();
	EXPECT_EQ(p.stderrText(), c.line);
	ASSERT_NE(s["before"].find(" shared:"), std::string::npos) << "no shared mount to keep";
	EXPECT_EQ(s["after"], s["before"]);
}

INSTANTIATE_TEST_SUITE_P(Steps, SessionRefuses, ::testing::ValuesIn(kRefusals),
			 [](const auto &info) { return std::string(info.param.name); });

// Two sessions started at the same moment in one network namespace: one
// runs, the other refuses in one line that names it and starts nothing (a
// check that probes the ports and lets go lets both through).
TEST_F(OwnSessions, OfTwoStartedAtTheSameMomentExactlyOneRunsAndTheOtherNamesIt)
{
	// the network namespace, held by a process that ends with its input
	e2e::ChildProcess net("net", "/usr/bin/unshare",
			      { "--net", "/bin/sh", "-c", "ip link set lo up && exec cat >/dev/null" },
			      {}, dir_);
	ASSERT_TRUE(e2e::waitUntil(
		[&] { return e2e::readFile("/proc/" + std::to_string(net.pid()) + "/comm") == "cat\n"; },
		30s));
	const std::string ns = "--net=/proc/" + std::to_string(net.pid()) + "/ns/net";
	std::array<std::unique_ptr<e2e::ChildProcess>, 2> s;
	for (size_t i = 0; i < s.size(); i++)
		s[i] = std::make_unique<e2e::ChildProcess>(
			"session" + std::to_string(i), "/usr/bin/nsenter",
			std::vector<std::string>{ ns, ZOQ_SOURCE_DIR "/scripts/camera-session.sh",
						  ZOQ_BUILD_DIR },
			withCleanStop(), dir_);
	ASSERT_TRUE(e2e::waitUntil([&] { return !s[0]->running() || !s[1]->running(); }, 120s))
		<< s[0]->stderrText() << s[1]->stderrText();
	const size_t lost = s[0]->running() ? 1 : 0, won = 1 - lost;
	EXPECT_EQ(s[lost]->wait(10s), std::optional<int>(1));
	EXPECT_EQ(s[lost]->stderrText(),
		  "camera: another camera session (pid " + std::to_string(s[won]->pid()) +
			  ") runs in this network namespace; nothing was started\n");
	EXPECT_TRUE(s[won]->waitForStderr("camera: running", 120s)) << s[won]->stderrText();
	s[won]->signal(SIGINT);
	EXPECT_EQ(s[won]->wait(stopEndBound(kCleanStopWait)), std::optional<int>(0))
		<< s[won]->stderrText();
}

// What a session killed with its whole process group leaves, its state
// directory and its scratch mount point with their locks free, the next
// start removes; what it cannot prove dead stays: a directory whose lock a
// live session holds (here: this test), and a mount point without a lock.
TEST_F(OwnSessions, TheNextStartRemovesWhatADeadSessionLeftAndOnlyThat)
{
	struct Planted {
		std::string path;
		bool scratch;	// a mount point, its lock a file in it
		bool held;	// its lock held by this test
		bool lock;	// it has a lock at all
		bool removed;
		int fd = -1;
	};
	const std::string tag = std::to_string(getpid());
	const std::string states = ZOQ_BUILD_DIR "/camera-sessions/";
	std::vector<Planted> planted = {
		{ states + "dead-" + tag, false, false, true, true },
		{ states + "held-" + tag, false, true, true, false },
		{ "/run/zoq-camera/dead-" + tag + ".AbC123", true, false, true, true },
		{ "/run/zoq-camera/held-" + tag + ".AbC123", true, true, true, false },
		{ "/run/zoq-camera/bare-" + tag + ".AbC123", true, false, false, false },
	};
	std::error_code ec;
	fs::create_directories(states, ec);
	fs::create_directories("/run/zoq-camera", ec);
	for (auto &p : planted) {
		ASSERT_TRUE(fs::create_directory(p.path, ec)) << p.path << ": " << ec.message();
		const std::string file = p.path + (p.scratch ? "/lock" : "/info");
		if (p.lock || !p.scratch)
			std::ofstream(file) << (p.scratch ? "" : "pid=1\n");
		if (p.held) {
			p.fd = open((p.scratch ? file : p.path).c_str(), O_RDONLY | O_CLOEXEC);
			ASSERT_GE(p.fd, 0);
			ASSERT_EQ(flock(p.fd, LOCK_EX | LOCK_NB), 0);
		}
	}

	auto s = startSession(dir_);
	// it removes them before it makes its own
	const SessionTraces traces = tracesOnceMade(*s);
	ASSERT_TRUE(traces.known()) << s->stderrText();
	for (auto &p : planted)
		EXPECT_EQ(fs::exists(p.path), !p.removed) << p.path;

	s->signal(SIGTERM);
	EXPECT_EQ(s->wait(stopEndBound(kCleanStopWait)), std::optional<int>(0)) << s->stderrText();
	expectNothingLeft(traces);
	for (auto &p : planted) {
		if (p.fd >= 0)
			close(p.fd);
		fs::remove_all(p.path, ec);
	}
}

// A candidate user id that a process of the host holds, as its user or its
// group, is passed over. The test names the candidates (ZOQ_TEST_USER_IDS);
// each still has to pass every check.
struct HeldIdCase {
	const char *name;
	const char *option;	// of setpriv, for the holder
};

const HeldIdCase kHeldIds[] = {
	{ "AsUser", "--reuid=" },
	{ "AsGroup", "--regid=" },
};

class HeldUserId : public OwnSessions, public ::testing::WithParamInterface<HeldIdCase> {};

TEST_P(HeldUserId, IsPassedOver)
{
	// two ids of the session's range, one held by a process of the host
	const unsigned held = 0x70000000u + static_cast<unsigned>(getpid()) % 0x1000000u * 2u;
	const unsigned next = held + 1;
	e2e::ChildProcess holder("holder", "/usr/bin/setpriv",
				 { GetParam().option + std::to_string(held), "--clear-groups",
				   "sleep", "300" },
				 {}, dir_);
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			auto st = procStatus(holder.pid());
			return st["Name"] == "sleep" &&
			       (st["Uid"].rfind(std::to_string(held), 0) == 0 ||
				st["Gid"].rfind(std::to_string(held), 0) == 0);
		},
		10s))
		<< holder.stderrText();

	auto s = startSession(
		dir_, { { "ZOQ_TEST_USER_IDS", std::to_string(held) + " " + std::to_string(next) } });
	const SessionTraces traces = tracesOnceMade(*s);
	EXPECT_EQ(traces.uid, next) << s->stderrText();
	s->signal(SIGTERM);
	EXPECT_EQ(s->wait(stopEndBound(kCleanStopWait)), std::optional<int>(0)) << s->stderrText();
	if (traces.known())
		expectNothingLeft(traces);
	holder.kill();
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldUserId, ::testing::ValuesIn(kHeldIds),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace session
