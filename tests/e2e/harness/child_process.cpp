/*
 * Starts a program with fork and execve and follows it by polling. Its output goes to two files
 * that are read afresh for each query, so the text stays available after the program has ended.
 * running() is the centre: it reaps the program without blocking and stores the status, and
 * wait(), kill(), signal() and the text waits build on it. Once the status is stored the PID is
 * not signalled again, because the system may have given it to another process.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wait_until.h"

extern char **environ;

namespace e2e {

std::string readFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream s;

	s << in.rdbuf();
	return s.str();
}

ChildProcess::ChildProcess(std::string name, const std::string &path,
			   const std::vector<std::string> &args, const Env &env,
			   const std::string &logDir)
	: name_(std::move(name)), outPath_(logDir + "/" + name_ + ".out"),
	  errPath_(logDir + "/" + name_ + ".err")
{
	// an empty directory would put the logs in / and let tests share them
	if (logDir.empty())
		throw std::invalid_argument("ChildProcess " + name_ + ": no log directory");
	// The test's own variables go in first, so that entries of env replace those of the same name.
	Env all;
	for (char **e = environ; *e; e++) {
		const char *eq = strchr(*e, '=');
		if (eq)
			all[std::string(*e, (size_t)(eq - *e))] = eq + 1;
	}
	for (const auto &[k, v] : env)
		all[k] = v;

	std::vector<std::string> envStr;
	for (const auto &[k, v] : all)
		envStr.push_back(k + "=" + v);
	// Pointers are taken only once the string vectors are complete, as a growing vector would move
	// the strings. All of this happens before fork, which leaves the child little to do before
	// execve.
	std::vector<char *> envp, argv;
	for (auto &s : envStr)
		envp.push_back(s.data());
	envp.push_back(nullptr);
	std::vector<std::string> argStr{ path };
	argStr.insert(argStr.end(), args.begin(), args.end());
	for (auto &s : argStr)
		argv.push_back(s.data());
	argv.push_back(nullptr);

	int in[2];
	if (pipe2(in, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe: " + std::string(strerror(errno)));
	int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

	// a program that died must not take the test down with SIGPIPE
	static std::once_flag ignorePipe;
	std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });

	// Taken before fork: if the test died before the child's prctl took effect, no signal would
	// come, but getppid() then differs from this value.
	const pid_t test = getpid();
	pid_ = fork();
	if (pid_ == 0) {
		// ends with the test, even one that crashed or was killed; the
		// signal comes when the thread that started it ends, so a program
		// is started from a thread that outlives it
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != test)
			_exit(127);
		::signal(SIGPIPE, SIG_DFL);
		// dup2 clears close-on-exec on the copies, so the program keeps just these three
		// descriptors. Other children do not inherit the write end of the pipe, so closing stdin_
		// gives this program its end of input.
		dup2(in[0], 0);
		dup2(out, 1);
		dup2(err, 2);
		execve(path.c_str(), argv.data(), envp.data());
		// Standard error is already the log file here, so a wrong path shows up in stderrText(),
		// along with status 127.
		dprintf(2, "execve %s: %s\n", path.c_str(), strerror(errno));
		_exit(127);
	}
	close(in[0]);
	close(out);
	close(err);
	stdin_ = in[1];
	if (pid_ < 0)
		throw std::runtime_error("fork: " + std::string(strerror(errno)));
}

ChildProcess::~ChildProcess()
{
	if (running())
		kill();
	if (stdin_ >= 0)
		close(stdin_);
}

// With SIGPIPE ignored, writing to a program that has ended fails and gives false instead of
// ending the test.
bool ChildProcess::writeLine(const std::string &line)
{
	std::string l = line + "\n";

	return stdin_ >= 0 && write(stdin_, l.data(), l.size()) == (ssize_t)l.size();
}

// An exit status of 1 stays 1; death by SIGKILL (9) gives 137.
static int decode(int st)
{
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool ChildProcess::running() const
{
	int st;

	if (status_ || pid_ <= 0)
		return false;
	if (waitpid(pid_, &st, WNOHANG) == pid_) {
		status_ = decode(st);
		return false;
	}
	return true;
}

// A time-out gives nullopt and leaves the program running; ending it is up to the caller.
std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
	if (!waitUntil([this] { return !running(); }, timeout, std::chrono::milliseconds(5)))
		return std::nullopt;
	return status_;
}

void ChildProcess::kill()
{
	int st;

	// Also collects a program that ended by itself, so its real status is kept rather than 137.
	if (!running())
		return;
	::kill(pid_, SIGKILL);
	if (waitpid(pid_, &st, 0) == pid_)
		status_ = decode(st);
}

void ChildProcess::signal(int sig)
{
	if (running())
		::kill(pid_, sig);
}

// Whether every thread of pid is in the stopped state.
static bool allThreadsStopped(pid_t pid)
{
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	std::error_code ec;
	bool any = false;

	for (const auto &t : std::filesystem::directory_iterator(dir, ec)) {
		std::string stat = readFile(t.path().string() + "/stat");
		// The name in parentheses may itself hold spaces or ')', so the last ')' counts. In "42
		// (sim) T 1" it is at index 7 and the state at index 9. A thread that ended meanwhile
		// reads as empty, which means not stopped yet.
		size_t paren = stat.rfind(')');
		if (paren == std::string::npos || paren + 2 >= stat.size())
			return false;
		char state = stat[paren + 2];
		if (state != 'T' && state != 't')
			return false;
		any = true;
	}
	return any;
}

bool ChildProcess::stop(std::chrono::milliseconds timeout)
{
	// kill() returns before the threads have actually stopped, hence the polling of their states.
	signal(SIGSTOP);
	return waitUntil([this] { return allThreadsStopped(pid_); }, timeout,
			 std::chrono::milliseconds(1));
}

std::string ChildProcess::stdoutText() const
{
	return readFile(outPath_);
}

std::string ChildProcess::stderrText() const
{
	return readFile(errPath_);
}

// An ended program writes no more: its last output is read once more and
// the wait ends there rather than at the time-out.
static bool waitForText(const std::string &path, const std::string &text,
			std::chrono::milliseconds timeout, const std::function<bool()> &alive)
{
	bool found = false;

	waitUntil(
		[&] {
			// Asked before the file is read: the other way round, a program could write the text
			// and end between the two steps, and the text would be missed.
			bool wasAlive = alive();
			found = readFile(path).find(text) != std::string::npos;
			return found || !wasAlive;
		},
		timeout, std::chrono::milliseconds(10));
	return found;
}

bool ChildProcess::waitForStderr(const std::string &text,
				 std::chrono::milliseconds timeout) const
{
	return waitForText(errPath_, text, timeout, [this] { return running(); });
}

bool ChildProcess::waitForStdout(const std::string &text,
				 std::chrono::milliseconds timeout) const
{
	return waitForText(outPath_, text, timeout, [this] { return running(); });
}

} // namespace e2e
