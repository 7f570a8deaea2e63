// A process that made the server and its thread ends cleanly when main
// returns, with a client still connected.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "wait_until.h"
#include "ws_test_client.h"

namespace {

// What the child writes up to the first line end (or to its end), or ""
// when nothing comes in time.
std::string read_output(int fd, bool whole)
{
	std::string text;
	char c;
	while (whole || text.find('\n') == std::string::npos) {
		struct pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 30000) != 1 || read(fd, &c, 1) != 1)
			break;
		text += c;
	}
	return text;
}

// The child's wait status, or -1 (and the child killed) after the time.
int wait_for_exit(pid_t pid, std::chrono::seconds timeout)
{
	int status = 0;
	if (e2e::waitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, timeout))
		return status;
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return -1;
}

// The probe with args, its standard output (and with errors, standard
// error) on the pipe it returns.
struct Probe {
	pid_t pid;
	int output;
};
Probe start_probe(const char* arg, bool errors)
{
	int out[2];
	if (pipe(out) != 0)
		return {-1, -1};
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		if (errors)
			dup2(out[1], 2);
		close(out[0]);
		close(out[1]);
		execl(EXIT_PROBE, EXIT_PROBE, arg, static_cast<char*>(nullptr));
		_exit(127);
	}
	close(out[1]);
	return {pid, out[0]};
}

std::size_t count(const std::string& text, const std::string& part)
{
	std::size_t n = 0;
	for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		++n;
	return n;
}

} // namespace

TEST(ShellExit, ProcessReturningFromMainWithAClientConnectedExitsZero)
{
	Probe probe = start_probe(nullptr, false);
	ASSERT_GE(probe.pid, 0);
	std::string port = read_output(probe.output, false);
	ASSERT_FALSE(port.empty());

	WsTestClient client;
	ASSERT_TRUE(client.connect("127.0.0.1", static_cast<unsigned short>(std::stoi(port))));
	client.send_text(R"({"meta":{"command":"get_state"}})");

	read_output(probe.output, true); // the logging library's own output goes there
	close(probe.output);
	int status = wait_for_exit(probe.pid, std::chrono::seconds(60));
	ASSERT_NE(status, -1) << "the process did not end";
	EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_TRUE(client.wait_closed());
}

// A server that could not listen (its port taken) says so once, and the
// process still ends cleanly: nothing logged at exit meets the logging
// library's per-thread state already gone.
TEST(ShellExit, ProcessWhoseServerCouldNotListenSaysSoOnceAndExitsZero)
{
	Probe probe = start_probe("port-taken", true);
	ASSERT_GE(probe.pid, 0);
	const std::string output = read_output(probe.output, true);
	close(probe.output);
	int status = wait_for_exit(probe.pid, std::chrono::seconds(60));
	ASSERT_NE(status, -1) << "the process did not end";
	EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << output;
	EXPECT_EQ(WEXITSTATUS(status), 0) << output;
	EXPECT_EQ(count(output, "Start listening failed"), 1u) << output;
	EXPECT_EQ(count(output, "listening failed"), 1u) << output;
	EXPECT_EQ(count(output, "terminate called"), 0u) << output;
}
