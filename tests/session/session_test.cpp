// The camera session when something changes under it or ends it: a tree
// under /tmp, a killed module, one that cannot start or never reports ready,
// the FPGA's application exit; and its start, which asks for images only
// once every module is ready. (What needs it only running:
// running_camera_test.cpp.)
#include "session_fixture.h"
#include "status_lines.h"
#include "wait_until.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace session {
namespace {

namespace fs = std::filesystem;

// A test that changes or ends its session, which is its own.
using Session = CameraSession;

// A checkout under /tmp: the session's overlay over /tmp must not hide its
// scratch area from its own later mounts.
class SessionUnderTmp : public CameraSession {
protected:
	void SetUp() override
	{
		treesUnderTmp_ = true;
		CameraSession::SetUp();
	}
};

TEST_F(SessionUnderTmp, RunsFromTreesUnderTmpWithImagesFlowing)
{
	std::string cmdline = readHostFile("/proc/" + std::to_string(session_->pid()) + "/cmdline");
	EXPECT_NE(cmdline.find(dir_ + "/build"), std::string::npos)
		<< "the session does not run the tree under /tmp: " << cmdline;
	bool flowing = e2e::waitUntil([&] {
		for (auto &l : statusLines(sessionLog()))
			if (l.rate > 0 && l.status == 0)
				return true;
		return false;
	}, 180s, kPoll);
	EXPECT_TRUE(flowing) << sessionLog();
	// a person's shell finds the session and its programs
	ShellRun r = shell("zoq_fpga_ctl stats");
	EXPECT_EQ(r.status, 0) << r.err;
}

class Restart : public Session, public ::testing::WithParamInterface<const char *> {
protected:
	unsigned results()
	{
		ShellRun r = shell("zoq_fpga_ctl stats");
		std::smatch m;
		if (!std::regex_search(r.out, m, std::regex("results ([0-9]+) ")))
			return 0;
		return unsigned(std::stoul(m[1]));
	}
};

// The manager is killed several times in a row: every new one reports
// ready, and every such report brings it the program (APPLY_VP); a
// readiness that went missing would leave the camera without results.
TEST_P(Restart, AKilledModuleIsStartedAgainAndResultsFlowAgain)
{
	const std::string name = GetParam();
	const bool broker = name == "zoq_ipsm_mbr";
	const int rounds = broker ? 1 : 3;
	auto applied = [&] {
		std::string log = sessionLog();
		size_t n = 0;
		for (size_t at = 0; (at = log.find("IPM]:exe_IPS_EVENT_TYPE_APPLY_VP", at)) !=
				    std::string::npos;
		     at++)
			n++;
		return n;
	};
	ASSERT_TRUE(e2e::waitUntil([&] { return results() > 0; }, 90s, kShellPoll))
		<< "no result before the kill";

	for (int round = 0; round < rounds; round++) {
		SCOPED_TRACE("kill " + std::to_string(round + 1));
		pid_t pid = pidOf(name);
		ASSERT_GT(pid, 0);
		std::map<std::string, pid_t> before;
		for (const char *m : { "zoq_ipsm_sys", "zoq_ipsm_ipm", "zoq_ipsm_httpdb", "zoq_ipsm_jobs" })
			before[m] = pidOf(m);
		const size_t appliedBefore = applied();

		ASSERT_EQ(kill(pid, SIGKILL), 0);
		// the session's own words, one line
		std::string failed = "camera: " + name + " (pid " + std::to_string(pid) +
				     ") failed: killed by signal KILL; " +
				     (broker ? "stopping the modules bound to it, restarting them in 1 s\n"
					     : "restarting it in 1 s\n");
		ASSERT_TRUE(session_->waitForStderr(failed, 60s)) << sessionLog();
		ASSERT_TRUE(e2e::waitUntil([&] { return pidOf(name) != pid; }, 60s, kPoll))
			<< sessionLog();
		// with the broker every module starts again, else only the one killed
		for (auto &[m, old] : before) {
			if (m == name)
				continue;
			if (broker) {
				EXPECT_TRUE(e2e::waitUntil(
					[&, m = m, old = old] { return pidOf(m) != old; }, 60s, kPoll))
					<< m;
			} else {
				EXPECT_EQ(pidOf(m), old) << m;
			}
		}
		// the new manager runs the program again
		EXPECT_TRUE(e2e::waitUntil([&] { return applied() > appliedBefore; }, 60s, kPoll))
			<< sessionLog();
		// images flow again, on the buffers the dead program held too
		unsigned after = results();
		EXPECT_TRUE(e2e::waitUntil([&] { return results() >= after + 5; }, 90s, kShellPoll))
			<< shell("zoq_fpga_ctl stats").out;
		// the newest result, once a loaded machine has entered the session
		ShellRun r;
		EXPECT_TRUE(e2e::waitUntil(
			[&] {
				r = shell("zoq_fpga_ctl img-last Status=0:UINT");
				return r.out.find("\nStatus=0\n") != std::string::npos;
			},
			60s, kShellPoll))
			<< "status " << r.status << ": " << r.out << r.err;
		ASSERT_FALSE(HasFailure());
	}
	EXPECT_TRUE(session_->running());
	// no shell's job notice among the session's lines
	std::string log = sessionLog();
	EXPECT_FALSE(std::regex_search(log, std::regex("line [0-9]+: |Killed +\\(")));
}

INSTANTIATE_TEST_SUITE_P(Modules, Restart,
			 ::testing::Values("zoq_ipsm_ipm", "zoq_ipsm_mbr"),
			 [](const auto &info) {
				 return std::string(info.param) == "zoq_ipsm_ipm" ? "Manager"
										 : "Broker";
			 });

// A module that fails at every start gives the session up by one of two
// rules, each with its own line: 5 starts within ZOQ_START_INTERVAL (the
// start before the failures counts too), or 5 starts in a row that never
// reported ready however slowly each fails (a sanitized manager takes seconds
// on a loaded machine). The interval picks the rule, so that the outcome does
// not depend on how fast a start fails.
struct GiveUpCase {
	const char *name;
	const char *interval;	// ZOQ_START_INTERVAL
	const char *line;	// the session's last word on the module
};

const GiveUpCase kGiveUps[] = {
	// no two starts come within 1 s: only the starts in a row count
	{ "AfterFiveFailedStartsInARow", "1",
	  "camera: zoq_ipsm_ipm \\(pid [0-9]+\\) failed: exit status 1; it failed 5 starts in "
	  "a row before it reported ready; giving up, stopping the camera; its last error: "
	  "<0>\\[[^\n]*Terminate Process: main/chdir" },
	// the ready start and 4 failed ones are within the hour: the 6th is refused
	{ "AtTheStartLimit", "3600",
	  "camera: zoq_ipsm_ipm was started 5 times within 3600 s; giving up, stopping the "
	  "camera\n" },
};

class SessionGivesUp : public Session, public ::testing::WithParamInterface<GiveUpCase> {
protected:
	void SetUp() override
	{
		settings_["ZOQ_START_INTERVAL"] = GetParam().interval;
		Session::SetUp();
	}
};

TEST_P(SessionGivesUp, OnAModuleThatCannotStart)
{
	// without its work directory the manager fails right at its start
	ShellRun mv = shell("mv /mnt/user/VP /mnt/user/VP.away");
	ASSERT_EQ(mv.status, 0) << mv.err;
	pid_t ipm = pidOf("zoq_ipsm_ipm");
	ASSERT_GT(ipm, 0);
	const auto killed = std::chrono::steady_clock::now();
	ASSERT_EQ(kill(ipm, SIGKILL), 0);
	EXPECT_EQ(sessionEnd(180s), std::optional<int>(1));
	const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
		std::chrono::steady_clock::now() - killed);
	std::cout << "the session gave up " << secs.count() << " s after the kill\n";
	std::string log = sessionLog();
	EXPECT_TRUE(std::regex_search(log, std::regex(GetParam().line))) << log;
	// the killed run and the 4 failed starts after it are each restarted;
	// the session gives up on the next
	std::regex restarts("camera: zoq_ipsm_ipm \\(pid [0-9]+\\) failed: [^\n]*; "
			    "restarting it in 1 s");
	EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), restarts),
				std::sregex_iterator()),
		  5);
	for (const char *m : { "MBR[0] exit", "SYS[1] exit", "HTTPDB[3] exit", "JOBS[5] exit" })
		EXPECT_NE(session_->stdoutText().find(m), std::string::npos) << m;
	EXPECT_TRUE(processesOf(sessionUid()).empty());
}

INSTANTIATE_TEST_SUITE_P(Rules, SessionGivesUp, ::testing::ValuesIn(kGiveUps),
			 [](const auto &info) { return std::string(info.param.name); });

// A module that never reports ready (here: its driver's FPGA does not
// answer) is stopped after the start time-out and started again, as a
// failed start; the session runs on.
class SessionStartTimeout : public Session {
protected:
	void SetUp() override
	{
		// long enough for a sanitized manager's first start on a loaded
		// machine
		settings_["ZOQ_START_TIMEOUT"] = "30";
		Session::SetUp();
	}

	// Restarts the jobs module where it cannot report ready (the FPGA it
	// asks at its start does not answer); its new pid.
	pid_t hangJobsStart()
	{
		const pid_t jobs = pidOf("zoq_ipsm_jobs");
		EXPECT_GT(jobs, 0);
		if (jobs <= 0 || !stopProgram(simPid()) || kill(jobs, SIGKILL) != 0) {
			ADD_FAILURE() << "cannot stop the simulator or kill the jobs module";
			return -1;
		}
		if (!e2e::waitUntil([&] { return pidOf("zoq_ipsm_jobs") != jobs; }, 30s))
			return -1;
		return pidOf("zoq_ipsm_jobs");
	}

	// Waits for the session to time the hung start out, lets the FPGA
	// answer again and sees the module started anew.
	void expectTimedOutAndStartedAgain(pid_t hung)
	{
		const std::string line = "camera: zoq_ipsm_jobs (pid " + std::to_string(hung) +
					 ") did not report ready within 30 s; stopping it as a "
					 "failed start\n";
		const bool timedOut = session_->waitForStderr(line, 90s);
		EXPECT_TRUE(continueProgram());
		ASSERT_TRUE(timedOut) << sessionLog();
		EXPECT_TRUE(session_->waitForStderr("camera: zoq_ipsm_jobs (pid " + std::to_string(hung) +
							    ") failed: killed by signal KILL; restarting "
							    "it in 1 s\n",
						    30s))
			<< sessionLog();
		// the next start reports ready, as the FPGA answers again
		EXPECT_TRUE(e2e::waitUntil([&] { return pidOf("zoq_ipsm_jobs") != hung; }, 30s));
		ShellRun r = shell("zoq_fpga_ctl stats");
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(session_->running());
	}

};

TEST_F(SessionStartTimeout, AModuleThatNeverReportsReadyIsStartedAgain)
{
	const pid_t hung = hangJobsStart();
	ASSERT_GT(hung, 0) << sessionLog();
	expectTimedOutAndStartedAgain(hung);
}

// Only the module's own process may say it is ready: a READY=1 that another
// process of the session sends to its notification socket counts for
// nothing, and the hung start is still timed out.
TEST_F(SessionStartTimeout, AReadyFromAnotherProcessOfTheSessionIsIgnored)
{
	const pid_t hung = hangJobsStart();
	ASSERT_GT(hung, 0) << sessionLog();
	// its socket, from its environment once it has been exec'd
	std::string notify;
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			std::istringstream env(readHostFile("/proc/" + std::to_string(hung) + "/environ"));
			for (std::string v; std::getline(env, v, '\0');)
				if (v.rfind("NOTIFY_SOCKET=", 0) == 0)
					notify = v.substr(14);
			return !notify.empty();
		},
		30s))
		<< "the module has no notification socket";
	ShellRun r = shell("NOTIFY_SOCKET=" + notify + " systemd-notify --ready");
	ASSERT_EQ(r.status, 0) << r.err;
	expectTimedOutAndStartedAgain(hung);
}

TEST_F(Session, ApplicationExitFromTheFpgaEndsTheSessionCleanly)
{
	// the shell itself may be ended with the session: only the session counts
	shell("zoq_fpga_ctl app-exit");
	EXPECT_EQ(sessionEnd(), std::optional<int>(0));
	EXPECT_NE(sessionLog().find(") ended: exit status 0; stopping the camera"), std::string::npos);
	for (const char *m : { "MBR[0] exit", "SYS[1] exit", "HTTPDB[3] exit", "JOBS[5] exit" })
		EXPECT_NE(session_->stdoutText().find(m), std::string::npos) << m;
}

// The session asks the FPGA for images once every module reported ready:
// while the HTTP image server cannot report ready (stopped at its start), the
// camera does not run, however ready the others; once it goes on, images
// flow, and the modules warned of nothing at the start but what the README
// names (the manager's first unregistration, before it loads the program).
TEST_F(OwnSessions, ImagesComeOnceEveryModuleIsReadyAndNoUnlistedWarningBefore)
{
	auto session = startSession(dir_);
	e2e::ChildProcess &s = *session;
	std::smatch m;
	std::regex started("camera: started zoq_ipsm_httpdb \\(pid ([0-9]+)\\)");
	std::string log;
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			log = s.stderrText();
			return std::regex_search(log, m, started) || !s.running();
		},
		120s, 2ms))
		<< log;
	ASSERT_TRUE(std::regex_search(log, m, started)) << log;
	const pid_t httpdb = static_cast<pid_t>(std::stol(m[1]));
	ASSERT_EQ(kill(httpdb, SIGSTOP), 0);
	const SessionTraces traces = sessionTraces(s.pid());
	ASSERT_TRUE(traces.known());

	// the manager is ready (it is told to apply the program) and registered
	// again with the program loaded, as the broker says
	auto count = [](const std::string &text, const std::string &what) {
		size_t n = 0;
		for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
			n++;
		return n;
	};
	const bool managerReady = e2e::waitUntil(
		[&] {
			log = s.stderrText();
			return log.find("IPM]:exe_IPS_EVENT_TYPE_APPLY_VP") != std::string::npos &&
			       count(log, "IPSM 2 has been successfully registered") >= 2;
		},
		120s, 50ms);
	ShellRun stats = inSession(traces.state, "zoq_fpga_ctl stats", dir_, "stats");
	log = s.stderrText();
	EXPECT_EQ(kill(httpdb, SIGCONT), 0);
	ASSERT_TRUE(managerReady) << log;
	EXPECT_EQ(log.find("camera: running"), std::string::npos) << log;
	EXPECT_NE(stats.out.find("images 0 "), std::string::npos) << stats.out << stats.err;

	// images flow
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			for (auto &l : statusLines(s.stderrText()))
				if (l.rate > 0)
					return true;
			return false;
		},
		90s, kPoll))
		<< s.stderrText();
	// its words as one line each, wherever the text breaks
	const std::string readme = std::regex_replace(readHostFile(ZOQ_SOURCE_DIR "/README.md"),
						      std::regex("\\s+"), " ");
	std::istringstream lines(s.stderrText());
	// "<4>[...:MBR]:exe_...(IPSM 2 has never existed) ": the words in brackets
	std::regex warning("^<[0-4]>\\[[^\\]]*\\]:[^(]*\\((.*)\\) *$");
	for (std::string l; std::getline(lines, l);) {
		if (std::regex_match(l, m, warning)) {
			EXPECT_NE(readme.find("\"" + m[1].str() + "\""), std::string::npos) << l;
		}
	}
	s.signal(SIGINT);
	EXPECT_EQ(s.wait(stopEndBound(kCleanStopWait)), std::optional<int>(0)) << s.stderrText();
	expectNothingLeft(traces);
}

} // namespace
} // namespace session
