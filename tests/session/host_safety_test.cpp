// The camera session never touches the host it is started on: started
// directly (not through scripts/run-camera.sh), with PID 1's namespaces
// readable or not, it leaves the caller's mounts, their propagation,
// /etc/ld.so.preload and /tmp as they were. A second session beside a
// running one refuses at its start and starts nothing.
#include "session_fixture.h"

#include <unistd.h>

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

} // namespace
} // namespace session
