// A module is its process group, as a unit is its control group: what it
// started (a job's program) ends with it, at its restart and at the stop,
// killed with it when ZOQ_STOP_WAIT is up. And Ctrl-Z does not suspend the
// camera: the supervisor says how to stop it and goes on reading its
// programs' output.
#include "session_fixture.h"
#include "wait_until.h"

#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace session {
namespace {

using Clock = std::chrono::steady_clock;

// zoq_ipsm_sys as a stand-in, laid over its program in the session's own
// mount namespace: it starts a program that ignores SIGTERM, says that
// program's pid (as the session's PID namespace shows it) and waits.
class ModuleGroup : public CameraSession {
protected:
	// what the stand-in started is killed only when this is up, at its
	// restart and at the stop; long enough that at the stop every other
	// module, which hears the application exit, ends by it on a loaded
	// machine (a SIGTERM half-way or a kill is not what is judged here)
	static constexpr auto kStopWait = 10s;

	void SetUp() override
	{
		settings_["ZOQ_STOP_WAIT"] = "10";
		CameraSession::SetUp();
	}

	void layStandIn()
	{
		ShellRun w = shell("cat >/tmp/standin-sys <<'EOF'\n"
				   "#!/bin/sh\n"
				   "sh -c 'trap \"\" TERM; echo \"stand-in child $$\"; exec sleep 1200' &\n"
				   "wait\n"
				   "EOF\n"
				   "chmod 0755 /tmp/standin-sys");
		ASSERT_EQ(w.status, 0) << w.err;
		const std::string target = traces().root + "/build/modules/sys/zoq_ipsm_sys";
		e2e::ChildProcess bind(
			"bind", "/usr/bin/nsenter",
			{ "--mount=/proc/" + std::to_string(session_->pid()) + "/ns/mnt", "mount",
			  "--bind", "/tmp/standin-sys", target },
			{}, dir_);
		ASSERT_EQ(bind.wait(30s), std::optional<int>(0)) << bind.stderrText();
	}

	// The host pid of the stand-in's child of run n (from 1), once it said
	// its pid; -1 when it did not.
	pid_t child(size_t n)
	{
		const std::regex said("stand-in child ([0-9]+)\n");
		std::vector<std::string> pids;
		e2e::waitUntil(
			[&] {
				const std::string out = session_->stdoutText();
				pids.clear();
				for (std::sregex_iterator m(out.begin(), out.end(), said), end; m != end;
				     ++m)
					pids.push_back((*m)[1]);
				return pids.size() >= n;
			},
			60s, 5ms);
		if (pids.size() < n)
			return -1;
		// NSpid: its pid in each namespace, the session's last
		for (pid_t pid : processesOf(sessionUid())) {
			const std::string ns = procStatus(pid)["NSpid"];
			if (ns.substr(ns.rfind('\t') + 1) == pids[n - 1])
				return pid;
		}
		return -1;
	}

	bool goneWithin(pid_t pid, Clock::time_point from, std::chrono::milliseconds bound)
	{
		return e2e::waitUntil([&] { return !alive(pid); },
				      std::chrono::duration_cast<std::chrono::milliseconds>(
					      from + bound - Clock::now()),
				      5ms);
	}
};

TEST_F(ModuleGroup, WhatAModuleStartedEndsWithItAtItsRestartAndAtTheStop)
{
	ASSERT_NO_FATAL_FAILURE(layStandIn());
	const pid_t sys = pidOf("zoq_ipsm_sys");
	ASSERT_GT(sys, 0);
	ASSERT_EQ(kill(sys, SIGKILL), 0);
	const pid_t first = child(1);
	ASSERT_GT(first, 0) << "the stand-in did not run\n" << sessionLog();
	const pid_t standIn = pidOf("zoq_ipsm_sys");
	ASSERT_NE(standIn, sys);

	// its restart: SIGTERM to its group, which the child ignores, and
	// SIGKILL when ZOQ_STOP_WAIT is up; the next start comes after that
	const std::string killed =
		"camera: zoq_ipsm_sys (pid " + std::to_string(standIn) + ") did not end within 10 s; killed\n";
	const auto failed = Clock::now();
	ASSERT_EQ(kill(standIn, SIGKILL), 0);
	EXPECT_TRUE(goneWithin(first, failed, kStopWait + 2 * kRoom))
		<< "the child of a restarted module still runs\n" << sessionLog();
	const pid_t second = child(2);
	ASSERT_GT(second, 0) << "the stand-in was not started again\n" << sessionLog();
	std::string log = sessionLog();
	const size_t killedAt = log.find(killed);
	EXPECT_NE(killedAt, std::string::npos) << log;
	EXPECT_LT(killedAt, log.find("camera: started zoq_ipsm_sys (pid " + std::to_string(pidOf("zoq_ipsm_sys"))))
		<< "started again before what it started was gone\n" << log;

	// the stop: the same, within the stop's own deadline
	const pid_t last = pidOf("zoq_ipsm_sys");
	const auto asked = Clock::now();
	session_->signal(SIGINT);
	EXPECT_TRUE(goneWithin(second, asked, stopBound(kStopWait)))
		<< "the child of a module still runs after the stop\n" << sessionLog();
	// a program had to be killed
	EXPECT_EQ(sessionEnd(60s), std::optional<int>(1)) << sessionLog();
	EXPECT_NE(sessionLog().find("camera: zoq_ipsm_sys (pid " + std::to_string(last) +
				    ") did not end within 10 s; killed\n"),
		  std::string::npos)
		<< sessionLog();
}

// Ctrl-Z (SIGTSTP) leaves the supervisor running: it says once how the
// camera stops, and its status line goes on.
using SessionCtrlZ = CameraSession;

TEST_F(SessionCtrlZ, DoesNotSuspendTheCameraAndSaysHowToStopIt)
{
	const std::string said = "camera: Ctrl-Z does not suspend the camera; Ctrl-C stops it\n";
	auto count = [&](const std::string &text) {
		const std::string log = sessionLog();
		size_t n = 0;
		for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at++)
			n++;
		return n;
	};
	ASSERT_TRUE(session_->waitForStderr("camera: status:", 60s)) << sessionLog();
	ASSERT_EQ(kill(session_->pid(), SIGTSTP), 0);
	// a supervisor it did stop goes on before the stop at the end
	stopped_.push_back(session_->pid());
	ASSERT_TRUE(session_->waitForStderr(said, 10s)) << sessionLog();
	const size_t before = count("camera: status:");
	EXPECT_TRUE(e2e::waitUntil([&] { return count("camera: status:") > before; }, 30s))
		<< "no status line after Ctrl-Z\n" << sessionLog();
	EXPECT_NE(processState(session_->pid()), 'T');
	EXPECT_EQ(count(said), 1u) << sessionLog();
}

} // namespace
} // namespace session
