// A program started by an end-to-end test: its own environment, standard
// input from a pipe the test writes, standard output and standard error in
// files the test reads for assertions on log lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class ChildProcess {
public:
	using Env = std::map<std::string, std::string>;

	// Starts path with args; env entries are added to (or replace) the
	// test's own environment. Output files go to logDir/name.{out,err}.
	ChildProcess(std::string name, const std::string &path,
		     const std::vector<std::string> &args, const Env &env,
		     const std::string &logDir);
	~ChildProcess();
	ChildProcess(const ChildProcess &) = delete;
	ChildProcess &operator=(const ChildProcess &) = delete;

	const std::string &name() const { return name_; }
	pid_t pid() const { return pid_; }

	// Writes a line to the program's standard input.
	bool writeLine(const std::string &line);

	// Exit status (or 128 + signal) once the program ended within timeout.
	std::optional<int> wait(std::chrono::milliseconds timeout);
	bool running() const;

	// SIGKILL and reap; the status stays available.
	void kill();
	// Sends a signal (e.g. SIGTERM, SIGCONT).
	void signal(int sig);
	// SIGSTOP, then waits until every thread of the program has stopped.
	bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

	std::string stdoutText() const;
	std::string stderrText() const;

	// Waits until standard error holds text; false after the time-out, or
	// at once when the program has ended without writing it.
	bool waitForStderr(const std::string &text, std::chrono::milliseconds timeout) const;
	bool waitForStdout(const std::string &text, std::chrono::milliseconds timeout) const;

private:
	std::string name_;
	std::string outPath_, errPath_;
	pid_t pid_ = -1;
	int stdin_ = -1;
	// Set once the program has been reaped (by running(), even from a const wait).
	mutable std::optional<int> status_;
};

// Reads a whole file; empty when it does not exist.
std::string readFile(const std::string &path);

} // namespace e2e
