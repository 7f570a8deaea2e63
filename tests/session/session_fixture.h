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
#include <string>
#include <vector>

#include "child_process.h"

namespace session {

using namespace std::chrono_literals;

// What a loaded machine may add to one of the session's deadlines before it
// acts.
constexpr std::chrono::seconds kRoom{ 1 };
// The whole of a stop with ZOQ_STOP_WAIT stopWait, until the session says
// "camera: stopped": its last kill at one and a half stopWait, the end of its
// PID namespace 2 s after it, and room for a loaded machine.
constexpr std::chrono::milliseconds stopBound(std::chrono::milliseconds stopWait)
{
	return stopWait * 3 / 2 + std::chrono::seconds(2) + kRoom;
}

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

class CameraSession : public OwnSessions {
protected:
	void SetUp() override;
	void TearDown() override;

	// Stops (SIGSTOP) a program (of the session, its supervisor, or one
	// entered into it) and waits until it is stopped; recorded in
	// stopped_, TearDown lets it go on before the session is stopped.
	// False when there is no such program or it cannot be stopped.
	bool stopProgram(pid_t pid);
	// Lets the program stopped last go on; false when none was stopped or
	// it is gone.
	bool continueProgram();
	// Runs a shell command line inside the session (bash -c).
	ShellRun shell(const std::string &command, std::chrono::milliseconds timeout = 60s);
	// An MSC request from the FPGA's side and the tool's line for its answer.
	std::string msc(const std::string &postArgs);

	// Process id of a program the session started last, from its report.
	pid_t pidOf(const std::string &program) const;
	// Process id of the simulator, from the session's report; -1 before.
	pid_t simPid() const;
	// The session's user id, from its state file.
	unsigned sessionUid() const { return traces_.uid; }
	const SessionTraces &traces() const { return traces_; }
	// Waits for the session to end; its exit status.
	std::optional<int> sessionEnd(std::chrono::milliseconds timeout = 60s);
	std::string sessionLog() const { return session_->stderrText(); }

	// Settings of the session (ZOQ_...), set before SetUp.
	std::map<std::string, std::string> settings_;
	// Set before SetUp: the session runs the source and build trees from
	// under /tmp (bind mounts in its own mount namespace), as a checkout
	// there would.
	bool treesUnderTmp_ = false;
	std::unique_ptr<e2e::ChildProcess> session_;
	std::string stateDir_;
	// The programs stopProgram stopped, the last at the back; a test that
	// saw them killed clears it.
	std::vector<pid_t> stopped_;

private:
	SessionTraces traces_;
	unsigned runs_ = 0;
};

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
// namespace, with env added to the test's environment; its logs in dir.
std::unique_ptr<e2e::ChildProcess> startSession(const std::string &dir,
						const e2e::ChildProcess::Env &env = {});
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
