#include "session_fixture.h"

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

std::vector<pid_t> processesWhere(const std::function<bool(pid_t)> &match)
{
	std::vector<pid_t> pids;
	std::error_code ec;
	for (auto &e : fs::directory_iterator("/proc", ec)) {
		std::string name = e.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		if (match(std::stoi(name)))
			pids.push_back(std::stoi(name));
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
	stateDir_ = ZOQ_BUILD_DIR "/camera-sessions/" + std::to_string(session_->pid());
	std::ifstream info(stateDir_ + "/info");
	std::string line;
	while (std::getline(info, line))
		if (line.rfind("uid=", 0) == 0)
			uid_ = static_cast<unsigned>(std::stoul(line.substr(4)));
	ASSERT_NE(uid_, 0u) << "no user id in " << stateDir_ << "/info";
}

void CameraSession::TearDown()
{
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
	EXPECT_FALSE(fs::exists(stateDir_)) << "the session left its state behind";
	if (HasFailure())
		std::cerr << "---- session stderr\n" << sessionLog() << "---- session stdout\n"
			  << session_->stdoutText();
	session_.reset();
	OwnSessions::TearDown();
}

ShellRun CameraSession::shell(const std::string &command, std::chrono::milliseconds timeout)
{
	e2e::ChildProcess p("shell" + std::to_string(++runs_),
			    ZOQ_SOURCE_DIR "/scripts/camera-shell.sh",
			    { "bash", "-c", command },
			    e2e::ChildProcess::Env{ { "ZOQ_SESSION", stateDir_ } }, dir_);
	ShellRun r;
	auto rc = p.wait(timeout);
	if (!rc)
		p.kill();
	r.status = rc.value_or(-1);
	r.out = p.stdoutText();
	r.err = p.stderrText();
	return r;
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
