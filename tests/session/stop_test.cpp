// Stopping the camera session at any moment: during its start-up, while its
// status line queries the FPGA, while a module is being restarted; with
// SIGTERM to the script or with Ctrl-C (SIGINT to its process group). The
// session always ends by itself, says so, and leaves nothing behind: no
// process, no scratch mount point, no state directory.
#include "session_fixture.h"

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

class SessionStops : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "the camera session needs root for its namespaces";
		char tmpl[] = "/tmp/zoq-session-stop-XXXXXX";
		ASSERT_NE(mkdtemp(tmpl), nullptr);
		dir_ = tmpl;
	}
	void TearDown() override
	{
		std::error_code ec;
		if (!dir_.empty())
			fs::remove_all(dir_, ec);
	}

	// Until the supervisor itself runs (the runners before it exec it).
	static bool scriptRuns(pid_t pid)
	{
		for (int i = 0; i < 2000; i++) {
			if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find("zoq_camera_session") !=
			    std::string::npos)
				return true;
			std::this_thread::sleep_for(5ms);
		}
		return false;
	}

	static pid_t newestPid(const std::string &log, const std::string &program)
	{
		std::regex re("camera: started " + program + " \\(pid ([0-9]+)\\)");
		pid_t pid = -1;
		for (std::sregex_iterator m(log.begin(), log.end(), re), end; m != end; ++m)
			pid = static_cast<pid_t>(std::stol((*m)[1]));
		return pid;
	}

	// Nothing of the session with script pid is left on the host.
	static void expectNothingLeft(pid_t pid)
	{
		const unsigned uid = 200000 + static_cast<unsigned>(pid);
		const std::string scratch = "/run/zoq-camera/" + std::to_string(pid);
		// a killed program may take a moment to be reaped
		std::vector<pid_t> users, naming;
		for (int i = 0; i < 100; i++) {
			users = processesOf(uid);
			naming = processesNaming(scratch);
			if (users.empty() && naming.empty())
				break;
			std::this_thread::sleep_for(50ms);
		}
		EXPECT_TRUE(users.empty()) << users.size() << " processes of the session's user left";
		EXPECT_TRUE(naming.empty()) << naming.size() << " processes naming " << scratch << " left";
		EXPECT_FALSE(fs::exists(scratch)) << scratch;
		EXPECT_FALSE(fs::exists(ZOQ_BUILD_DIR "/camera-sessions/" + std::to_string(pid)))
			<< "state directory left";
	}

	std::string dir_;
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
				    { { "ZOQ_MQ_LOCKED", "1" } }, dir_);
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
		if (sig == SIGINT)
			kill(-pid, SIGINT);
		else
			kill(pid, SIGTERM);

		std::optional<int> rc = s.wait(60s);
		ASSERT_TRUE(rc.has_value()) << "the session did not end:\n" << s.stderrText();
		const std::string log = s.stderrText();
		EXPECT_EQ(log.find("longjmp"), std::string::npos) << log;
		if (*rc == 128 + sig)
			// ended by the signal itself: only before the script
			// installed its handler, when it had made nothing yet
			EXPECT_EQ(log.find("camera: "), std::string::npos) << log;
		else {
			EXPECT_TRUE(*rc == 0 || *rc == 1) << "exit status " << *rc << "\n" << log;
			EXPECT_NE(log.find("camera: stopped"), std::string::npos) << log;
		}
		expectNothingLeft(pid);
		if (HasFailure())
			break;
	}
}

} // namespace
} // namespace session
