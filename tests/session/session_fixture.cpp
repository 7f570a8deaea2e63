/*
 * Starts a camera session as a child process, finds its traces through /proc and its state
 * directory, runs commands inside it and checks after its end that nothing stays behind.
 * Camera::start fills process, traces and stateDir, and the shell calls enter the session by
 * stateDir, so they need a start that came through. Pids of programs are parsed from the session's
 * stderr text. Camera::stop compares the host with the traces taken at the start, because they are
 * read from the supervisor's open descriptors and cannot be had once it is gone.
 */
#include "session_fixture.h"
#include "wait_until.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <regex>
#include <sstream>

namespace session {

namespace fs = std::filesystem;

std::string readHostFile(const std::string &path)
{
	// A file that cannot be opened gives no characters, so the result is an empty string and no
	// error is raised.
	std::ifstream f(path);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

std::map<std::string, std::string> procStatus(pid_t pid)
{
	std::map<std::string, std::string> m;
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	std::string line;

	while (std::getline(f, line)) {
		// Only the first colon splits, so a value may hold more of them.
		// "Uid:\t1000\t1000\t1000\t1000" is stored under "Uid" with all four numbers, still
		// separated by tabs.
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
	// In "42 (a) b) S 1" the last ')' is at index 8 and the state at index 10. The empty text of a
	// process that is gone has no ')' and gives 0.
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
		// Entries such as "self" are no processes, and std::stoi would throw on them.
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		pid_t pid = std::stoi(name);
		// A process can end between the listing and this call, so match must cope with a pid whose
		// /proc files are gone.
		if (match(pid) && alive(pid))
			pids.push_back(pid);
	}
	return pids;
}

std::vector<pid_t> processesOf(unsigned uid)
{
	return processesWhere([uid](pid_t pid) {
		auto st = procStatus(pid);
		// std::stoul stops at the first tab and so takes the real user id. The count comes first
		// because a process that has gone leaves the map empty, and std::stoul throws on an empty
		// string.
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
	// The state directory is the target of one of the supervisor's descriptors. The pattern must
	// match the whole target, so a file inside that directory does not count. Only the last
	// component is kept and put under this process's own build path.
	for (auto &e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
		std::string target = fs::read_symlink(e.path(), ec).string();
		if (!ec && std::regex_match(target, m, state))
			t.state = ZOQ_BUILD_DIR "/camera-sessions/" + m[1].str();
	}
	// Without a state directory only pid is set, and known() is false.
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
	// Both values are needed for the search below: an empty root would be found in every command
	// line, and uid 0 would match root's own processes.
	ASSERT_TRUE(t.known() && !t.root.empty()) << "the session's traces were not read";
	// Declared outside the wait so that the messages below can report what the last look found.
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
	return std::make_unique<e2e::ChildProcess>("session", program, cmd, withCleanStop(env), dir);
}

e2e::ChildProcess::Env withCleanStop(e2e::ChildProcess::Env env)
{
	// emplace keeps an entry that is already there, so a wait chosen by the caller wins.
	env.emplace("ZOQ_STOP_WAIT", std::to_string(kCleanStopWait.count()));
	return env;
}

SessionTraces tracesOnceMade(e2e::ChildProcess &s)
{
	SessionTraces t;
	// its state lives from before its loop starts until its last step
	e2e::waitUntil(
		[&] {
			// known() needs the uid from the info file, so a state directory without it yet is
			// looked at again. After the time-out the last look is returned, still unknown.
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
	// No value means that the time ran out. The command is then killed and its status becomes -1,
	// with whatever output it had written.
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
	// The words after the sh script become its $0, $1 and $2. unshare and sh each exec the next
	// program without forking, so the child's pid ends up as the supervisor's, which sessionTraces
	// relies on. A new network namespace has its loopback down, hence the ip call.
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
	// mkdtemp writes the final name into this array, so it cannot be a string literal.
	char tmpl[] = "/tmp/zoq-own-sessions-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir_ = tmpl;
}

void OwnSessions::TearDown()
{
	std::error_code ec;
	// TearDown also runs after a skipped SetUp, and then dir_ is still empty.
	if (!dir_.empty())
		fs::remove_all(dir_, ec);
}

void Camera::start(const std::string &logDir, std::map<std::string, std::string> settings,
		   bool underTmp)
{
	dir = logDir;
	e2e::ChildProcess::Env env = withCleanStop({ settings.begin(), settings.end() });
	// Read back from the merged environment, so that stop() waits by the value the session really
	// got.
	stopWait = std::chrono::seconds(std::stoi(env["ZOQ_STOP_WAIT"]));
	// As scripts/run-camera.sh starts it, plus a network namespace.
	std::vector<std::string> cmd = sessionCommand(dir, underTmp);
	std::string program = cmd.front();
	cmd.erase(cmd.begin());
	process = std::make_unique<e2e::ChildProcess>("session", program, cmd, env, dir);
	ASSERT_TRUE(process->waitForStderr("camera: running", 90s)) << log();
	traces = sessionTraces(process->pid());
	stateDir = traces.state;
	ASSERT_TRUE(traces.known()) << "no state of the session with pid " << process->pid();
}

void Camera::continueAll()
{
	// a stopped program would hold the stop up to its deadline
	for (pid_t pid : stopped)
		kill(pid, SIGCONT);
	stopped.clear();
}

void Camera::stop()
{
	continueAll();
	// A session that has already ended gets no signal and no check of its exit status, but its
	// output and leftovers are still checked.
	if (process->running()) {
		// Ctrl-C: everything stops by itself, in the time its stop takes;
		// a second signal would kill what is left at once.
		process->signal(SIGINT);
		// For a stopWait of 60 s this is 90 s to the last kill, 6 s for the namespace, 1 s of room
		// and 20 s for the exit: 117 s.
		const auto bound = stopEndBound(stopWait);
		auto rc = process->wait(bound);
		EXPECT_EQ(rc, std::optional<int>(0))
			<< "the session did not stop cleanly within "
			<< std::chrono::duration_cast<std::chrono::seconds>(bound).count() << " s";
		if (!rc)
			process->kill();
	}
	std::string all = log() + process->stdoutText();
	for (const char *mark : { "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:" })
		EXPECT_EQ(all.find(mark), std::string::npos) << mark;
	EXPECT_NE(log().find("camera: stopped"), std::string::npos);
	if (traces.known())
		expectNothingLeft(traces);
}

void Camera::printLog() const
{
	std::cerr << "---- session stderr\n" << log() << "---- session stdout\n"
		  << process->stdoutText();
}

ShellRun Camera::shell(const std::string &command, std::chrono::milliseconds timeout)
{
	return inSession(stateDir, command, dir, "shell" + std::to_string(++runs_), timeout);
}

std::vector<ShellRun> Camera::shellEach(const std::vector<std::string> &commands,
					std::chrono::milliseconds timeout)
{
	// each command's status and the sizes of its output and error output,
	// a line, then the two as they were written; files of its own for each,
	// and no more of them than their sizes said, so that what a program it
	// left running writes later cannot shift what follows
	const std::string script =
		"t=$(mktemp -d) || exit 125\n"
		"i=0\n"
		"for c; do\n"
		"  i=$((i + 1))\n"
		"  bash -c \"$c\" >\"$t/out$i\" 2>\"$t/err$i\"\n"
		"  s=$? o=$(stat -c %s \"$t/out$i\") e=$(stat -c %s \"$t/err$i\")\n"
		"  echo \"$s $o $e\"\n"
		"  head -c \"$o\" \"$t/out$i\"\n"
		"  head -c \"$e\" \"$t/err$i\"\n"
		"done\n"
		"rm -rf \"$t\"\n";
	const std::string name = "shell" + std::to_string(++runs_);
	// The second "bash" is the script's $0, so the commands start at $1 and "for c" meets each of
	// them.
	std::vector<std::string> args = { "bash", "-c", script, "bash" };
	args.insert(args.end(), commands.begin(), commands.end());
	e2e::ChildProcess p(name, ZOQ_SOURCE_DIR "/scripts/camera-shell.sh", args,
			    e2e::ChildProcess::Env{ { "ZOQ_SESSION", stateDir } }, dir);
	const auto rc = p.wait(timeout);
	if (!rc)
		p.kill();
	const std::string out = p.stdoutText();
	std::vector<ShellRun> runs;
	size_t at = 0;
	while (runs.size() < commands.size()) {
		const size_t eol = out.find('\n', at);
		ShellRun r;
		size_t outSize = 0, errSize = 0;
		// Ends at a missing or malformed header, or at sizes that reach past the captured text, as
		// after a kill halfway. Complete results before it are kept.
		if (eol == std::string::npos ||
		    sscanf(out.substr(at, eol - at).c_str(), "%d %zu %zu", &r.status, &outSize,
			   &errSize) != 3 ||
		    eol + 1 + outSize + errSize > out.size())
			break;
		r.out = out.substr(eol + 1, outSize);
		r.err = out.substr(eol + 1 + outSize, errSize);
		// With "0 3 0\nabc" the newline is at 5, the output is the 3 characters from 6, and the
		// next header starts at 9.
		at = eol + 1 + outSize + errSize;
		runs.push_back(r);
	}
	// what did not run or not to its end: the entry's own status and words
	while (runs.size() < commands.size())
		runs.push_back({ -1, "", (rc ? "the session's shell ended with status " +
						  std::to_string(*rc)
					    : std::string("the session's shell did not end in time")) +
					   ": " + p.stderrText() });
	// There is one entry for each command, even after a failure, so callers may use the same index
	// for both lists.
	return runs;
}

std::vector<std::string> Camera::mscEach(const std::vector<std::string> &postArgs)
{
	std::vector<std::string> commands;
	// The post's own output is dropped so that only the answer line remains, while && still
	// carries a failed post into the status.
	for (auto &a : postArgs)
		commands.push_back("zoq_fpga_ctl msc-post " + a +
				   " >/dev/null && zoq_fpga_ctl msc-answer any 3000");
	std::vector<std::string> answers;
	std::vector<ShellRun> runs = shellEach(commands);
	for (size_t i = 0; i < runs.size(); i++) {
		EXPECT_EQ(runs[i].status, 0) << postArgs[i] << ": " << runs[i].err;
		answers.push_back(runs[i].out);
	}
	return answers;
}

pid_t Camera::pidOf(const std::string &program) const
{
	// The iterator below points into this string, so it must be a named copy that outlives the
	// loop.
	std::string text = log();
	std::regex re("camera: started " + program + " \\(pid ([0-9]+)\\)");
	pid_t pid = -1;

	// the newest start: a restarted program has a new pid
	for (std::sregex_iterator m(text.begin(), text.end(), re), end; m != end; ++m)
		pid = static_cast<pid_t>(std::stol((*m)[1]));
	return pid;
}

bool Camera::stopProgram(pid_t pid)
{
	// pidOf and simPid return -1 for an unknown program, and kill would take 0 or -1 as a whole
	// group of processes.
	if (pid <= 0 || kill(pid, SIGSTOP) != 0)
		return false;
	// Recorded before the wait, so that continueAll resumes it even when the wait times out.
	stopped.push_back(pid);
	return e2e::waitUntil([pid] { return processState(pid) == 'T'; }, 30s, 1ms);
}

bool Camera::continueProgram()
{
	if (stopped.empty())
		return false;
	const pid_t pid = stopped.back();
	stopped.pop_back();
	return kill(pid, SIGCONT) == 0;
}

pid_t Camera::simPid() const
{
	std::smatch m;
	std::string text = log();
	if (!std::regex_search(text, m, std::regex("FPGA simulator ready \\(pid ([0-9]+)\\)")))
		return -1;
	return std::stoi(m[1]);
}

void CameraSession::SetUp()
{
	OwnSessions::SetUp();
	// A skip or failed assertion returns only from the base SetUp, so it has to be asked for here
	// before a session is started.
	if (IsSkipped() || HasFatalFailure())
		return;
	camera_.start(dir_, settings_, treesUnderTmp_);
}

void CameraSession::TearDown()
{
	// This is camera_.process under another name, null when SetUp ended before the start.
	if (session_) {
		camera_.stop();
		if (HasFailure())
			camera_.printLog();
		// The child object goes before the directory that holds its logs is removed.
		session_.reset();
	}
	OwnSessions::TearDown();
}

} // namespace session
