#include "session_fixture.h"
#include "wait_until.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <regex>
#include <sstream>

namespace session {

namespace fs = std::filesystem;

std::map<std::string, std::string> procStatus(pid_t pid)
{
	std::map<std::string, std::string> m;
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	std::string line;

	while (std::getline(f, line)) {
		auto colon = line.find(':');
		if (colon == std::string::npos)
			continue;
		auto v = line.find_first_not_of(" \t", colon + 1);
		m[line.substr(0, colon)] = v == std::string::npos ? "" : line.substr(v);
	}
	return m;
}

char processState(pid_t pid)
{
	// the state follows the command name, which may hold ')' itself
	std::string stat = e2e::readFile("/proc/" + std::to_string(pid) + "/stat");
	size_t end = stat.rfind(')');
	if (end == std::string::npos || end + 2 >= stat.size())
		return 0;
	return stat[end + 2];
}

bool alive(pid_t pid)
{
	const char state = processState(pid);
	return state && state != 'Z' && state != 'X';
}

std::vector<pid_t> processesWhere(const std::function<bool(pid_t)> &match)
{
	std::vector<pid_t> pids;
	std::error_code ec;
	for (auto &e : fs::directory_iterator("/proc", ec)) {
		std::string name = e.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		pid_t pid = std::stoi(name);
		if (match(pid) && alive(pid))
			pids.push_back(pid);
	}
	return pids;
}

std::vector<pid_t> processesOf(unsigned uid)
{
	return processesWhere([uid](pid_t pid) {
		auto st = procStatus(pid);
		return st.count("Uid") && std::stoul(st["Uid"]) == uid;
	});
}

SessionTraces sessionTraces(pid_t pid)
{
	SessionTraces t;
	t.pid = pid;
	std::error_code ec;
	// by its name: the supervisor may see the build tree elsewhere (bound
	// under /tmp in a mount namespace of the test's)
	std::regex state(".*/camera-sessions/([^/]+)");
	std::smatch m;
	for (auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
		std::string target = fs::read_symlink(e.path(), ec).string();
		if (!ec && std::regex_match(target, m, state))
			t.state = ZOQ_BUILD_DIR "/camera-sessions/" + m[1].str();
	}
	if (t.state.empty())
		return t;
	std::istringstream info(e2e::readFile(t.state + "/info"));
	for (std::string line; std::getline(info, line);) {
		if (line.rfind("uid=", 0) == 0)
			t.uid = static_cast<unsigned>(std::stoul(line.substr(4)));
		else if (line.rfind("init=", 0) == 0)
			t.init = static_cast<pid_t>(std::stol(line.substr(5)));
		else if (line.rfind("root=", 0) == 0)
			t.root = line.substr(5);
	}
	return t;
}

void expectNothingLeft(const SessionTraces &t)
{
	ASSERT_TRUE(t.known() && !t.root.empty()) << "the session's traces were not read";
	std::vector<pid_t> users, naming;
	e2e::waitUntil(
		[&] {
			users = processesOf(t.uid);
			naming = processesWhere([&](pid_t pid) {
				return e2e::readFile("/proc/" + std::to_string(pid) + "/cmdline")
					       .find(t.root) != std::string::npos;
			});
			return users.empty() && naming.empty() && !fs::exists(t.state) &&
			       !fs::exists(t.root);
		},
		5s, 50ms);
	EXPECT_TRUE(users.empty()) << users.size() << " processes of the session's user left";
	EXPECT_TRUE(naming.empty()) << naming.size() << " processes naming " << t.root << " left";
	EXPECT_FALSE(fs::exists(t.state)) << t.state << " left";
	EXPECT_FALSE(fs::exists(t.root)) << t.root << " left";
}

std::unique_ptr<e2e::ChildProcess> startSession(const std::string &dir,
						const e2e::ChildProcess::Env &env)
{
	std::vector<std::string> cmd = sessionCommand(dir, false);
	const std::string program = cmd.front();
	cmd.erase(cmd.begin());
	return std::make_unique<e2e::ChildProcess>("session", program, cmd, env, dir);
}

SessionTraces tracesOnceMade(e2e::ChildProcess &s)
{
	SessionTraces t;
	// its state lives from before its loop starts until its last step
	e2e::waitUntil(
		[&] {
			t = sessionTraces(s.pid());
			return t.known() || !s.running();
		},
		60s, 1ms);
	return t;
}

ShellRun inSession(const std::string &stateDir, const std::string &command,
		   const std::string &logDir, const std::string &name,
		   std::chrono::milliseconds timeout)
{
	e2e::ChildProcess p(name, ZOQ_SOURCE_DIR "/scripts/camera-shell.sh", { "bash", "-c", command },
			    e2e::ChildProcess::Env{ { "ZOQ_SESSION", stateDir } }, logDir);
	ShellRun r;
	auto rc = p.wait(timeout);
	if (!rc)
		p.kill();
	r.status = rc.value_or(-1);
	r.out = p.stdoutText();
	r.err = p.stderrText();
	return r;
}

std::vector<std::string> sessionCommand(const std::string &dir, bool underTmp,
					 const std::vector<std::string> &prefix)
{
	std::vector<std::string> cmd = prefix;
	// the session enters mount and IPC namespaces of its own; the test's
	// gives it a network of its own, and the mounts of a tree under /tmp
	cmd.insert(cmd.end(), { "/usr/bin/unshare", "--mount", "--net", "/bin/sh", "-c" });
	if (!underTmp) {
		cmd.insert(cmd.end(), { "ip link set lo up && exec \"$0\" \"$1\"",
					ZOQ_SOURCE_DIR "/scripts/camera-session.sh", ZOQ_BUILD_DIR });
		return cmd;
	}
	// the mounts stay in the session's own mount namespace
	cmd.insert(cmd.end(),
		   { "ip link set lo up && mount --make-rprivate / && mkdir \"$2/src\" \"$2/build\" && "
		     "mount --bind \"$0\" \"$2/src\" && mount --bind \"$1\" \"$2/build\" && "
		     "exec \"$2/src/scripts/camera-session.sh\" \"$2/build\"",
		     ZOQ_SOURCE_DIR, ZOQ_BUILD_DIR, dir });
	return cmd;
}

void OwnSessions::SetUp()
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the camera session needs root for its namespaces";
	char tmpl[] = "/tmp/zoq-own-sessions-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir_ = tmpl;
}

void OwnSessions::TearDown()
{
	std::error_code ec;
	if (!dir_.empty())
		fs::remove_all(dir_, ec);
}

void CameraSession::SetUp()
{
	OwnSessions::SetUp();
	if (IsSkipped() || HasFatalFailure())
		return;

	// As scripts/run-camera.sh starts it, plus a network namespace.
	e2e::ChildProcess::Env env(settings_.begin(), settings_.end());
	std::vector<std::string> cmd = sessionCommand(dir_, treesUnderTmp_);
	std::string program = cmd.front();
	cmd.erase(cmd.begin());
	session_ = std::make_unique<e2e::ChildProcess>("session", program, cmd, env, dir_);
	ASSERT_TRUE(session_->waitForStderr("camera: running", 90s)) << sessionLog();
	traces_ = sessionTraces(session_->pid());
	stateDir_ = traces_.state;
	ASSERT_TRUE(traces_.known()) << "no state of the session with pid " << session_->pid();
}

void CameraSession::TearDown()
{
	// a stopped program would hold the stop up to its deadline
	for (pid_t pid : stopped_)
		kill(pid, SIGCONT);
	stopped_.clear();
	if (!session_) {
		OwnSessions::TearDown();
		return;
	}
	if (session_->running()) {
		// Ctrl-C: everything stops by itself. A terminal's Ctrl-C reaches
		// the session's foreground commands too; a SIGINT to the script
		// alone may find bash waiting for one of them (the status line's
		// queries), which bash can take as handled by that command.
		// SIGTERM runs the same stop.
		session_->signal(SIGINT);
		auto rc = session_->wait(20s);
		if (!rc && session_->running()) {
			std::cerr << "session: SIGINT not acted on within 20 s, SIGTERM\n";
			session_->signal(SIGTERM);
			rc = session_->wait(60s);
		}
		EXPECT_EQ(rc, std::optional<int>(0)) << "the session did not stop cleanly";
		if (!rc)
			session_->kill();
	}
	std::string log = sessionLog() + session_->stdoutText();
	for (const char *mark : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:" })
		EXPECT_EQ(log.find(mark), std::string::npos) << mark;
	EXPECT_NE(sessionLog().find("camera: stopped"), std::string::npos);
	if (traces_.known())
		expectNothingLeft(traces_);
	if (HasFailure())
		std::cerr << "---- session stderr\n" << sessionLog() << "---- session stdout\n"
			  << session_->stdoutText();
	session_.reset();
	OwnSessions::TearDown();
}

ShellRun CameraSession::shell(const std::string &command, std::chrono::milliseconds timeout)
{
	return inSession(stateDir_, command, dir_, "shell" + std::to_string(++runs_), timeout);
}

std::string CameraSession::msc(const std::string &postArgs)
{
	ShellRun r = shell("zoq_fpga_ctl msc-post " + postArgs +
		      " >/dev/null && zoq_fpga_ctl msc-answer any 3000");
	EXPECT_EQ(r.status, 0) << postArgs << ": " << r.err;
	return r.out;
}

pid_t CameraSession::pidOf(const std::string &program) const
{
	std::string log = sessionLog();
	std::regex re("camera: started " + program + " \\(pid ([0-9]+)\\)");
	pid_t pid = -1;

	// the newest start: a restarted program has a new pid
	for (std::sregex_iterator m(log.begin(), log.end(), re), end; m != end; ++m)
		pid = static_cast<pid_t>(std::stol((*m)[1]));
	return pid;
}

bool CameraSession::stopProgram(pid_t pid)
{
	if (pid <= 0 || kill(pid, SIGSTOP) != 0)
		return false;
	stopped_.push_back(pid);
	return e2e::waitUntil([pid] { return processState(pid) == 'T'; }, 30s, 1ms);
}

bool CameraSession::continueProgram()
{
	if (stopped_.empty())
		return false;
	const pid_t pid = stopped_.back();
	stopped_.pop_back();
	return kill(pid, SIGCONT) == 0;
}

pid_t CameraSession::simPid() const
{
	std::smatch m;
	std::string log = sessionLog();
	if (!std::regex_search(log, m, std::regex("FPGA simulator ready \\(pid ([0-9]+)\\)")))
		return -1;
	return std::stoi(m[1]);
}

std::optional<int> CameraSession::sessionEnd(std::chrono::milliseconds timeout)
{
	return session_->wait(timeout);
}

} // namespace session
