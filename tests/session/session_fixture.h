// The camera session as scripts/run-camera.sh runs it (scripts/camera-session.sh
// in private IPC and mount namespaces), on this build tree, with a private
// network namespace of its own so that sessions of parallel tests do not
// share port 8080. Commands run inside it through scripts/camera-shell.sh,
// from the top of the source tree, as a person would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace session {

using namespace std::chrono_literals;

// What a loaded machine may add to one of the session's deadlines before it
// acts.
constexpr std::chrono::seconds kRoom{ 1 };
// How long after the stop's last kill the session's PID namespace may take
// to end: 2 s, or a tenth of ZOQ_STOP_WAIT when that is longer.
constexpr std::chrono::milliseconds namespaceEnd(std::chrono::milliseconds stopWait)
{
	return stopWait / 10 > std::chrono::seconds(2) ? stopWait / 10 : std::chrono::seconds(2);
}
// The whole of a stop with ZOQ_STOP_WAIT stopWait, until the session says
// "camera: stopped": its last kill at one and a half stopWait, the end of its
// PID namespace after it, and room for a loaded machine.
constexpr std::chrono::milliseconds stopBound(std::chrono::milliseconds stopWait)
{
	return stopWait * 3 / 2 + namespaceEnd(stopWait) + kRoom;
}
// ZOQ_STOP_WAIT of a session whose test is not about the stop's own time:
// modules that end by themselves on the application exit, however loaded the
// machine, before the stop's SIGTERM at half of it.
constexpr std::chrono::seconds kCleanStopWait{ 60 };
// How long a stop with ZOQ_STOP_WAIT stopWait may take until the session
// has ended (its bound, then the supervisor's own exit and the sanitizers'
// checks at it).
constexpr std::chrono::milliseconds stopEndBound(std::chrono::milliseconds stopWait)
{
	return stopBound(stopWait) + std::chrono::seconds(20);
}

// How often a wait looks again when each look enters the session: an entry
// (scripts/camera-shell.sh) costs about a third of a second of CPU time, so
// that looks five times a second would keep a core of a small machine busy.
constexpr std::chrono::seconds kShellPoll{ 1 };

struct ShellRun {
	int status = -1;	// exit status, or 128 + signal
	std::string out, err;
};

// What a running session shows of itself: its state directory (held open by
// its supervisor) and, from its state file, its user, its scratch mount
// point and the first process of its PID namespace. Exact even where
// another session, in another PID namespace, has the same pid.
struct SessionTraces {
	pid_t pid = -1;		// its supervisor
	unsigned uid = 0;	// 0: not known (the session had not come so far)
	pid_t init = -1;
	std::string state, root;
	bool known() const { return uid != 0; }
};

// A test that starts its sessions itself, with a scratch directory for
// their logs; skipped without root.
class OwnSessions : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	std::string dir_;
};

// A running camera session and what a test does with it.
class Camera {
public:
	// Starts a session as scripts/run-camera.sh does, plus a network
	// namespace, with the settings (ZOQ_...; ZOQ_STOP_WAIT kCleanStopWait
	// unless they name one), its logs in dir; with the trees under dir when
	// underTmp. A fatal failure when it does not come to run.
	void start(const std::string &dir, std::map<std::string, std::string> settings,
		   bool underTmp);
	// Lets the programs stopProgram stopped go on.
	void continueAll();
	// Stops the session as Ctrl-C does, with all the time its stop may take,
	// and checks that it stopped cleanly: exit status 0, no sanitizer's
	// report, nothing of it left.
	void stop();
	// Prints the session's output (for a failed test).
	void printLog() const;
	bool running() const { return process && process->running(); }

	// Runs a shell command line inside the session (bash -c).
	ShellRun shell(const std::string &command, std::chrono::milliseconds timeout = 60s);
	// Runs command lines one after the other (each by a bash -c of its
	// own), through one entry into the session: entering it costs far more
	// than a command. One result for each, in order.
	std::vector<ShellRun> shellEach(const std::vector<std::string> &commands,
					std::chrono::milliseconds timeout = 120s);
	// MSC requests from the FPGA's side, each with the tool's line for its
	// answer, one after the other; a failed call fails the test.
	std::vector<std::string> mscEach(const std::vector<std::string> &postArgs);
	std::string msc(const std::string &postArgs) { return mscEach({ postArgs }).front(); }

	// Process id of a program the session started last, from its report.
	pid_t pidOf(const std::string &program) const;
	// Process id of the simulator, from the session's report; -1 before.
	pid_t simPid() const;
	// SIGSTOPs a program and waits until it is stopped; recorded in
	// stopped, continueAll lets it go on. False when there is no such
	// program or it cannot be stopped.
	bool stopProgram(pid_t pid);
	// Lets the program stopped last go on; false when none was stopped or
	// it is gone.
	bool continueProgram();
	std::string log() const { return process->stderrText(); }

	std::unique_ptr<e2e::ChildProcess> process;
	std::string dir, stateDir;
	SessionTraces traces;
	std::chrono::milliseconds stopWait{ kCleanStopWait };
	// The programs stopProgram stopped, the last at the back; a test that
	// saw them killed clears it.
	std::vector<pid_t> stopped;

private:
	unsigned runs_ = 0;
};

// A test with a camera session of its own, started with settings_ and
// stopped cleanly after the test.
class CameraSession : public OwnSessions {
protected:
	void SetUp() override;
	void TearDown() override;

	bool stopProgram(pid_t pid) { return camera_.stopProgram(pid); }
	bool continueProgram() { return camera_.continueProgram(); }
	ShellRun shell(const std::string &command, std::chrono::milliseconds timeout = 60s)
	{
		return camera_.shell(command, timeout);
	}
	std::vector<ShellRun> shellEach(const std::vector<std::string> &commands,
					std::chrono::milliseconds timeout = 120s)
	{
		return camera_.shellEach(commands, timeout);
	}
	std::string msc(const std::string &postArgs) { return camera_.msc(postArgs); }
	std::vector<std::string> mscEach(const std::vector<std::string> &postArgs)
	{
		return camera_.mscEach(postArgs);
	}
	pid_t pidOf(const std::string &program) const { return camera_.pidOf(program); }
	pid_t simPid() const { return camera_.simPid(); }
	// The session's user id, from its state file.
	unsigned sessionUid() const { return camera_.traces.uid; }
	const SessionTraces &traces() const { return camera_.traces; }
	// Waits for the session to end (by default as long as its stop may
	// take); its exit status.
	std::optional<int> sessionEnd(std::chrono::milliseconds timeout = stopEndBound(kCleanStopWait))
	{
		return session_->wait(timeout);
	}
	std::string sessionLog() const { return camera_.log(); }

	// Settings of the session (ZOQ_...), set before SetUp; ZOQ_STOP_WAIT
	// is kCleanStopWait unless a test of the stop's time sets it.
	std::map<std::string, std::string> settings_;
	// Set before SetUp: the session runs the source and build trees from
	// under /tmp (bind mounts in its own mount namespace), as a checkout
	// there would.
	bool treesUnderTmp_ = false;
	Camera camera_;
	std::unique_ptr<e2e::ChildProcess> &session_ = camera_.process;
	std::string &stateDir_ = camera_.stateDir;
	std::vector<pid_t> &stopped_ = camera_.stopped;
};

// How often the session tests' waits look again (each look may run a
// command in the session).
constexpr auto kPoll = 200ms;

// The whole file, as this test process (on the host) sees it; empty when it
// cannot be read.
std::string readHostFile(const std::string &path);
// Lines of /proc/PID/status by their key ("Uid", "CapEff" ...).
std::map<std::string, std::string> procStatus(pid_t pid);
// The state letter of pid in /proc/PID/stat ('R', 'S', 'T', 'Z' ...); 0
// when it is gone.
char processState(pid_t pid);
// Whether pid runs (a zombie, which only waits to be reaped, does not).
bool alive(pid_t pid);
// Live processes for which match(pid) holds.
std::vector<pid_t> processesWhere(const std::function<bool(pid_t)> &match);
// Live processes whose real user id is uid.
std::vector<pid_t> processesOf(unsigned uid);
// The traces of the session whose supervisor is pid, while it runs.
SessionTraces sessionTraces(pid_t pid);
// Nothing of the session is left: no live process of its user or naming
// its scratch mount point, no state directory, no mount point (waits a
// little: a killed program may take a moment to be reaped).
void expectNothingLeft(const SessionTraces &t);
// A session started as scripts/run-camera.sh starts it, plus a network
// namespace, with env added to the test's environment (ZOQ_STOP_WAIT
// kCleanStopWait unless env names one); its logs in dir.
std::unique_ptr<e2e::ChildProcess> startSession(const std::string &dir,
						const e2e::ChildProcess::Env &env = {});
// env (added to the test's environment) with ZOQ_STOP_WAIT kCleanStopWait
// unless it names one: for a session a test starts itself and stops cleanly.
e2e::ChildProcess::Env withCleanStop(e2e::ChildProcess::Env env = {});
// The traces of the session s once it has made them (unknown when it ended
// before: a session stopped at its very start).
SessionTraces tracesOnceMade(e2e::ChildProcess &s);
// Runs a shell command line (bash -c) in the session of the state directory
// stateDir through scripts/camera-shell.sh, with its logs in logDir.
ShellRun inSession(const std::string &stateDir, const std::string &command,
		   const std::string &logDir, const std::string &name,
		   std::chrono::milliseconds timeout = std::chrono::seconds(60));
// The command line that starts a session on the build tree as
// scripts/run-camera.sh does, plus a network namespace; with the trees bound
// under dir/src and dir/build when underTmp, and prefixed with prefix.
std::vector<std::string> sessionCommand(const std::string &dir, bool underTmp,
					 const std::vector<std::string> &prefix = {});

} // namespace session
