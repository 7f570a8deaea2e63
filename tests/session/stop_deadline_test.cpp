// A stop keeps one deadline for the modules, ZOQ_STOP_WAIT (here 10 s),
// whatever they, the FPGA and the processes entered into the session do:
// what the application exit did not end gets SIGTERM half-way, what is left
// then is killed at the end, the simulator, last, is killed at one and a
// half of it at the latest, and the session's PID namespace ends within 2 s
// of that last kill, or the session names what holds it and ends without
// it. Times are taken before the signal that starts the stop, and judged
// against these deadlines with room for a loaded machine.
#include "session_fixture.h"
#include "wait_until.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

namespace session {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char *const kAllModules[] = { "zoq_ipsm_mbr", "zoq_ipsm_sys", "zoq_ipsm_ipm",
				    "zoq_ipsm_httpdb", "zoq_ipsm_jobs" };

class SessionStop : public CameraSession {
protected:
	// long enough that every module that hears the application exit ends by
	// it on a loaded machine
	static constexpr auto kStopWait = 10s;
	// the simulator's kill, the stop's last, at the latest
	static constexpr auto kLastKill = kStopWait * 3 / 2;
	static constexpr auto kStopBound = stopBound(kStopWait);
	// A stop with room: its SIGTERM half-way (at 60 s) never comes on a
	// loaded machine to a module that hears the application exit.
	static constexpr std::chrono::seconds kLongStopWait{ 120 };

	// This session's ZOQ_STOP_WAIT, set before SetUp.
	std::chrono::seconds stopWait_ = kStopWait;

	void SetUp() override
	{
		settings_["ZOQ_STOP_WAIT"] = std::to_string(stopWait_.count());
		CameraSession::SetUp();
	}

	// The FPGA answers nothing from now on.
	void silenceTheFpga()
	{
		ASSERT_TRUE(stopProgram(simPid()));
	}

	// How long after asked (taken before the signal that started what it
	// says) the session said text, waited for until bound after asked, its
	// deadline with room; none, with a failure that names the bound, when
	// it had not said it by then.
	std::optional<std::chrono::milliseconds> saidWithin(Clock::time_point asked,
							     std::chrono::milliseconds bound,
							     const std::string &text)
	{
		if (!session_->waitForStderr(text, left(asked + bound))) {
			ADD_FAILURE() << "not said within " << bound.count()
				      << " ms of the signal: " << text << "\n" << sessionLog();
			return std::nullopt;
		}
		return since(asked);
	}

	static std::chrono::milliseconds left(Clock::time_point deadline)
	{
		return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
	}

	static std::chrono::milliseconds since(Clock::time_point asked)
	{
		return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
	}

	// Whether the namespace's first process removed the state directory,
	// as it does once the stop's last kill is done, by the time that kill
	// is due after asked in this session's stop, with room.
	bool stateGoneAfterTheLastKill(Clock::time_point asked)
	{
		const std::string state = traces().state;
		const std::chrono::milliseconds lastKill = stopWait_ * 3 / 2 + kRoom;
		if (e2e::waitUntil([&] { return !fs::exists(state); }, left(asked + lastKill), 1ms))
			return true;
		ADD_FAILURE() << "the state directory is still there " << lastKill.count()
			      << " ms after the stop signal\n" << sessionLog();
		return false;
	}

	// The start of the session's lines about module.
	std::string about(const std::string &module)
	{
		return "camera: " + module + " (pid " + std::to_string(pidOf(module)) + ") ";
	}

	std::string line(const std::string &module, const std::string &words)
	{
		return about(module) + words + "\n";
	}

	// A program entered into the session as the camera shell enters it:
	// nsenter waits outside for its child, which runs in the session's PID
	// namespace. With nsenter stopped, that child, once the stop kills it,
	// stays a zombie nobody reaps. Both pids (-1 when it did not come so
	// far).
	struct Entered {
		pid_t parent = -1, child = -1;
	};
	Entered enterWithAStoppedParent()
	{
		Entered e;
		entered_ = std::make_unique<e2e::ChildProcess>(
			"entered", ZOQ_SOURCE_DIR "/scripts/camera-shell.sh",
			std::vector<std::string>{ "sleep", "600" },
			e2e::ChildProcess::Env{ { "ZOQ_SESSION", stateDir_ } }, dir_);
		const std::string parent = std::to_string(entered_->pid());
		// (the script's own children, a process substitution it did not
		// reap, may still be there)
		const bool runs = e2e::waitUntil(
			[&] {
				std::istringstream children(e2e::readFile(
					"/proc/" + parent + "/task/" + parent + "/children"));
				for (pid_t pid; children >> pid;)
					if (e2e::readFile("/proc/" + std::to_string(pid) + "/comm") ==
					    "sleep\n")
						e.child = pid;
				return e.child > 0;
			},
			60s);
		if (!runs || !stopProgram(entered_->pid())) {
			ADD_FAILURE() << "the camera shell did not run its command: "
				      << entered_->stderrText();
			return {};
		}
		e.parent = entered_->pid();
		return e;
	}

	std::unique_ptr<e2e::ChildProcess> entered_;
};

// With the simulator stopped nothing hears the application exit: every
// module gets SIGTERM half-way and all but one end by it; that one, stopped
// too, is killed when the time is up. The simulator, which cannot end, gets
// what is left of that time but at least half of it, and its line names the
// time it had.
TEST_F(SessionStop, WithTheFpgaSilentEveryModuleGetsSigtermHalfWayAndTheStopKeepsItsDeadline)
{
	silenceTheFpga();
	const pid_t sim = simPid();
	ASSERT_TRUE(stopProgram(pidOf("zoq_ipsm_jobs")));
	const auto asked = Clock::now();
	session_->signal(SIGINT);
	std::smatch said;
	const std::regex simKilled("camera: zoq_fpga_sim \\(pid " + std::to_string(sim) +
				   "\\) did not end within ([0-9]+(\\.[0-9])?) s; killed\n");
	std::string log;
	ASSERT_TRUE(e2e::waitUntil(
		[&] {
			log = sessionLog();
			return std::regex_search(log, said, simKilled);
		},
		left(asked + kLastKill + kRoom), 5ms))
		<< "the simulator was not killed within "
		<< std::chrono::milliseconds(kLastKill + kRoom).count() << " ms of the stop signal\n"
		<< log;
	const auto simKilledAfter = since(asked);
	const std::string simLine = said[0];
	const auto named = std::chrono::milliseconds(
		static_cast<long>(std::stod(said[1].str()) * 1000 + 0.5));
	const auto took = saidWithin(asked, kStopBound, "camera: stopped\n");
	ASSERT_TRUE(took);
	ASSERT_EQ(sessionEnd(60s), std::optional<int>(1));
	// gone with the session
	stopped_.clear();
	log = sessionLog();
	for (const char *m : kAllModules) {
		EXPECT_NE(log.find(line(m, "did not end within 5.0 s; SIGTERM")), std::string::npos)
			<< m << "\n" << log;
		EXPECT_EQ(log.find(line(m, "did not end within 10 s; killed")) != std::string::npos,
			  std::string(m) == "zoq_ipsm_jobs")
			<< m << "\n" << log;
	}
	// the modules were gone at 10 s: the simulator had 5 s more, and the
	// line says so, no more than the time that passed
	EXPECT_GE(named, kLastKill) << simLine;
	EXPECT_LE(named, simKilledAfter) << simLine;
	EXPECT_LE(simKilledAfter, kLastKill + kRoom);
	EXPECT_LE(*took, kStopBound) << took->count() << " ms\n" << log;
	// nothing said the stop's first step failed: it was cut short
	EXPECT_EQ(log.find("app-exit failed"), std::string::npos) << log;
}

// A module that does not hear the application exit (stopped) is killed when
// the time is up, not later; every other one ends by the stop, by the
// application exit or by the SIGTERM half-way (on a loaded machine the
// control tool that raises the application exit, a sanitized program, may
// take seconds to start, and a module's exit as long), and is neither
// killed nor failed.
TEST_F(SessionStop, AModuleThatIgnoresTheApplicationExitIsKilledWhenTheTimeIsUp)
{
	const pid_t jobs = pidOf("zoq_ipsm_jobs");
	ASSERT_TRUE(stopProgram(jobs));
	const auto asked = Clock::now();
	session_->signal(SIGINT);
	// killed when the time is up, not a stage later
	const auto killed = saidWithin(asked, kStopWait * 5 / 4,
				       line("zoq_ipsm_jobs", "did not end within 10 s; killed"));
	if (killed) {
		EXPECT_LT(*killed, kStopWait * 5 / 4) << killed->count() << " ms\n" << sessionLog();
	}
	const auto took = saidWithin(asked, kStopBound, "camera: stopped\n");
	ASSERT_TRUE(took);
	EXPECT_LE(*took, kStopBound) << took->count() << " ms\n" << sessionLog();
	ASSERT_EQ(sessionEnd(60s), std::optional<int>(1));
	stopped_.clear();
	const std::string log = sessionLog();
	EXPECT_NE(log.find(line("zoq_ipsm_jobs", "did not end within 5.0 s; SIGTERM")),
		  std::string::npos)
		<< log;
	for (const char *m : kAllModules) {
		if (std::string(m) == "zoq_ipsm_jobs")
			continue;
		EXPECT_EQ(log.find(line(m, "did not end within 10 s; killed")), std::string::npos) << m;
		EXPECT_EQ(log.find(about(m) + "failed during the stop"), std::string::npos) << m;
	}
	EXPECT_TRUE(processesOf(sessionUid()).empty());
}

// The long stop, for the cases on what the stop does other than keep its
// time.
class SessionLongStop : public SessionStop {
protected:
	SessionLongStop() { stopWait_ = kLongStopWait; }
};

// A module that fails during the stop (here killed by another hand while
// every other program ends as the stop asks) is named, and the session's
// exit status says so.
TEST_F(SessionLongStop, AModuleThatFailsDuringTheStopFailsTheSession)
{
	const pid_t sys = pidOf("zoq_ipsm_sys");
	// held until the test kills it, so that it cannot end by the stop first
	ASSERT_TRUE(stopProgram(sys));
	session_->signal(SIGINT);
	ASSERT_TRUE(session_->waitForStderr("camera: application exit\n", 30s)) << sessionLog();
	ASSERT_EQ(kill(sys, SIGKILL), 0);
	stopped_.clear();
	EXPECT_EQ(sessionEnd(60s), std::optional<int>(1));
	const std::string log = sessionLog();
	EXPECT_NE(log.find(line("zoq_ipsm_sys", "failed during the stop: killed by signal KILL")),
		  std::string::npos)
		<< log;
	// nothing else of the stop failed
	EXPECT_EQ(log.find("; killed\n"), std::string::npos) << log;
	EXPECT_NE(log.find("camera: stopped\n"), std::string::npos) << log;
}

// A process entered into the session from outside (the camera shell) is
// reaped by its parent there; while that parent is stopped it stays a
// zombie, and the kernel holds the namespace's first process until it is
// reaped. The stop does not wait for it: 2 s after its last kill it names
// the zombie and its parent and ends, with a failure status.
TEST_F(SessionStop, AZombieHeldByAStoppedParentOutsideDoesNotHoldTheStop)
{
	const Entered e = enterWithAStoppedParent();
	ASSERT_GT(e.parent, 0) << "nothing entered the session";
	const auto asked = Clock::now();
	session_->signal(SIGINT);
	const auto took = saidWithin(asked, kStopBound, "camera: stopped\n");
	ASSERT_TRUE(took);
	EXPECT_LE(*took, kStopBound) << took->count() << " ms\n" << sessionLog();
	EXPECT_EQ(sessionEnd(60s), std::optional<int>(1)) << sessionLog();
	EXPECT_NE(sessionLog().find(
			  "camera: the session's PID namespace did not end within 2 s of its last "
			  "kill; left in it: sleep (pid " +
			  std::to_string(e.child) +
			  "), a zombie that its parent outside the session, nsenter (pid " +
			  std::to_string(e.parent) + ", stopped), has not reaped; ending without it\n"),
		  std::string::npos)
		<< sessionLog();
}

// A second stop signal during that last wait ends it at once too: the
// session names what holds its namespace and ends, well before the wait is
// up (the moment it gives up the wait is judged from before the signal, its
// own exit after that, a sanitizer's leak check on a loaded machine, is
// not). With the long stop the wait is 12 s from the last kill, time enough
// on a loaded machine for the killed program to become the zombie it names.
TEST_F(SessionLongStop, ASecondInterruptDuringTheLastWaitEndsItAtOnce)
{
	const Entered e = enterWithAStoppedParent();
	ASSERT_GT(e.parent, 0) << "nothing entered the session";
	const auto first = Clock::now();
	session_->signal(SIGINT);
	// the last step has begun: the namespace's first process removed it
	ASSERT_TRUE(stateGoneAfterTheLastKill(first));
	// (the wait names it only while it lasts)
	const auto window = namespaceEnd(stopWait_) - kRoom;
	ASSERT_TRUE(e2e::waitUntil([&] { return processState(e.child) == 'Z'; }, window, 1ms))
		<< "the entered program is not a zombie " << window.count()
		<< " ms after the state went: " << processState(e.child);
	const auto asked = Clock::now();
	session_->signal(SIGINT);
	const auto took = saidWithin(asked, kRoom, "; ending without it\n");
	ASSERT_TRUE(took);
	EXPECT_LT(*took, kRoom) << took->count() << " ms\n" << sessionLog();
	EXPECT_EQ(sessionEnd(60s), std::optional<int>(1)) << sessionLog();
	EXPECT_NE(sessionLog().find(
			  "camera: the session's PID namespace had not ended at the second stop "
			  "signal; left in it: sleep (pid " +
			  std::to_string(e.child) +
			  "), a zombie that its parent outside the session, nsenter (pid " +
			  std::to_string(e.parent) + ", stopped), has not reaped; ending without it\n"),
		  std::string::npos)
		<< sessionLog();
	EXPECT_EQ(sessionLog().find("did not end within"), std::string::npos) << sessionLog();
}

// The namespace's first process removes the session's state directory as
// it ends, and the supervisor does once more after it; in between, a
// session of another PID namespace with the same pid may claim that name.
// Here the first process waits for a zombie, and the supervisor is held
// while the test claims the name as such a session would: the directory
// stays with its new holder. The long stop's 12 s wait for the namespace
// leaves a loaded machine the time to hold the supervisor within it.
TEST_F(SessionLongStop, ANameClaimedWhileTheStopEndsStaysWithItsNewHolder)
{
	const Entered e = enterWithAStoppedParent();
	ASSERT_GT(e.parent, 0) << "nothing entered the session";
	const std::string state = traces().state;
	const auto asked = Clock::now();
	session_->signal(SIGINT);
	// the first process removed it
	ASSERT_TRUE(stateGoneAfterTheLastKill(asked));
	ASSERT_TRUE(stopProgram(session_->pid()));
	ASSERT_EQ(sessionLog().find("namespace did not end within"), std::string::npos)
		<< "the supervisor ended its stop before the name could be claimed";
	// a live session's claim: the directory, locked
	struct Claim {
		std::string path;
		int fd = -1;
		~Claim()
		{
			if (fd >= 0)
				close(fd);
			rmdir(path.c_str());
		}
	} claim{ state };
	ASSERT_EQ(mkdir(state.c_str(), 0755), 0) << strerror(errno);
	claim.fd = open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	ASSERT_GE(claim.fd, 0);
	ASSERT_EQ(flock(claim.fd, LOCK_EX | LOCK_NB), 0);
	const auto held = since(asked);
	ASSERT_TRUE(continueProgram());

	// its last wait was due while it was held, or is due within the stop's
	// time: it ends its stop at once when it goes on, else by then
	ASSERT_TRUE(saidWithin(asked, std::max<std::chrono::milliseconds>(stopBound(stopWait_), held + kRoom),
			       "camera: stopped\n"));
	EXPECT_EQ(sessionEnd(60s), std::optional<int>(1)) << sessionLog();
	EXPECT_TRUE(fs::exists(state)) << "the session removed a name it no longer held";
}

// A second Ctrl-C during the stop kills what is left at once, however long
// the stop would wait and however silent the FPGA.
TEST_F(SessionLongStop, ASecondInterruptEndsTheStopAtOnce)
{
	silenceTheFpga();
	const pid_t sim = simPid();
	session_->signal(SIGINT);
	ASSERT_TRUE(session_->waitForStderr("camera: application exit\n", 30s)) << sessionLog();
	// at once: far from the 60 s of the first SIGTERM
	const auto deadline = e2e::deadlineIn(kRoom * 5);
	session_->signal(SIGINT);
	const std::string words = "had not ended at the second stop signal; killed";
	for (const char *m : kAllModules)
		EXPECT_TRUE(session_->waitForStderr(line(m, words), left(deadline))) << m << "\n" << sessionLog();
	EXPECT_TRUE(session_->waitForStderr(
		"camera: zoq_fpga_sim (pid " + std::to_string(sim) + ") " + words + "\n", left(deadline)))
		<< sessionLog();
	ASSERT_EQ(sessionEnd(30s), std::optional<int>(1));
	stopped_.clear();
	EXPECT_TRUE(processesOf(sessionUid()).empty());
}

} // namespace
} // namespace session
