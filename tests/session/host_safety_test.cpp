// The camera session never touches the host it is started on: started
// directly (not through scripts/run-camera.sh), with PID 1's namespaces
// readable or not, it leaves the caller's mounts, their propagation,
// /etc/ld.so.preload and /tmp as they were; where it may not make
// namespaces of its own it changes nothing at all. A second session beside a
// running one refuses at its start and starts nothing, even one started at
// the same moment.
#include "session_fixture.h"
#include "wait_until.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <filesystem>

namespace session {
namespace {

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
				    { ZOQ_SOURCE_DIR, ZOQ_BUILD_DIR, GetParam() }, {}, dir);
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

// A second session in the network namespace where one runs refuses in one
// line that names the first.
TEST_F(CameraSession, ASecondSessionBesideARunningOneRefusesAndStartsNothing)
{
	std::string net = "--net=/proc/" + std::to_string(session_->pid()) + "/ns/net";
	e2e::ChildProcess second("second", "/usr/bin/nsenter",
				 { net, ZOQ_SOURCE_DIR "/scripts/camera-session.sh", ZOQ_BUILD_DIR },
				 {}, dir_);
	EXPECT_EQ(second.wait(30s), std::optional<int>(1)) << second.stderrText();
	std::string log = second.stderrText();
	EXPECT_EQ(log, "camera: another camera session (pid " + std::to_string(session_->pid()) +
			       ") runs in this network namespace; nothing was started\n");
	EXPECT_TRUE(session_->running());
	// the first one serves on
	ShellRun r = shell("zoq_fpga_ctl stats");
	EXPECT_EQ(r.status, 0) << r.err;
}

// Where unshare is refused (a container's system call filter), the session
// says so in one line and goes no further: the caller's mounts, their
// propagation and the queue limits of its IPC namespace stay as they were.
// All of it runs in namespaces of the test's own (PID included: a session
// that went on regardless would otherwise work in the host's).
TEST_F(OwnSessions, WhereUnshareIsRefusedTheSessionSaysSoInOneLineAndChangesNothing)
{
	static const char script[] =
		"mount --make-rshared / && ip link set lo up || exit 125\n"
		"snap() {\n"
		"  echo \"== $1\"; cat /proc/self/mountinfo\n"
		"  cat /proc/sys/fs/mqueue/msg_max /proc/sys/fs/mqueue/queues_max\n"
		"}\n"
		"snap before\n"
		"\"$0\" \"$1/scripts/camera-session.sh\" \"$2\" </dev/null >/dev/null\n"
		"echo \"== status $?\"\n"
		"snap after\n";
	e2e::ChildProcess p("refused", "/usr/bin/unshare",
			    { "--mount", "--ipc", "--net", "--pid", "--fork", "--kill-child",
			      "--mount-proc", "--propagation", "private", "/bin/sh", "-c", script,
			      ZOQ_DENY_UNSHARE, ZOQ_SOURCE_DIR, ZOQ_BUILD_DIR },
			    {}, dir_);
	ASSERT_EQ(p.wait(120s), std::optional<int>(0)) << p.stderrText() << p.stdoutText();
	auto s = sections(p.stdoutText());
	EXPECT_NE(p.stdoutText().find("== status 1\n"), std::string::npos) << p.stdoutText();
	EXPECT_EQ(p.stderrText(), "camera: cannot enter mount, IPC and PID namespaces of its own "
				  "(Operation not permitted); nothing was changed\n");
	ASSERT_NE(s["before"].find(" shared:"), std::string::npos) << "no shared mount to keep";
	EXPECT_EQ(s["after"], s["before"]);
}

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
			e2e::ChildProcess::Env{}, dir_);
	ASSERT_TRUE(e2e::waitUntil([&] { return !s[0]->running() || !s[1]->running(); }, 120s))
		<< s[0]->stderrText() << s[1]->stderrText();
	const size_t lost = s[0]->running() ? 1 : 0, won = 1 - lost;
	EXPECT_EQ(s[lost]->wait(10s), std::optional<int>(1));
	EXPECT_EQ(s[lost]->stderrText(),
		  "camera: another camera session (pid " + std::to_string(s[won]->pid()) +
			  ") runs in this network namespace; nothing was started\n");
	EXPECT_TRUE(s[won]->waitForStderr("camera: running", 120s)) << s[won]->stderrText();
	s[won]->signal(SIGINT);
	EXPECT_EQ(s[won]->wait(60s), std::optional<int>(0)) << s[won]->stderrText();
}

} // namespace
} // namespace session
