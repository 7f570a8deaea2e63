/*
 * Runs a websocket server in a re-executed copy of the current program and reads its memory
 * figures from /proc. The constructor forks and execs with a pipe's write end as argument; the
 * child sends its port through it before entering its loop. serve_if_asked must therefore come
 * first in main, or the child would run the benchmark itself.
 */
#include "server_process.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_environment.h"
#include "websocket_server.h"

namespace {

// A field of /proc/<pid>/status in KiB.
long status_kib(pid_t pid, const std::string& field)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	// For "VmHWM:", a line "VmHWM:   5124 kB" gives 5124: stol skips the leading blanks and stops
	// at the unit.
	while (std::getline(status, line))
		if (line.rfind(field, 0) == 0)
			return std::stol(line.substr(field.size()));
	return -1;
}

// The server with a program that takes each message by value, as the
// vision program does, and drops it.
[[noreturn]] void serve(int port_out)
{
	WebsocketServer server(test_configuration());
	server.connect_program([](nlohmann::json) {}, [](std::string) {});
	const unsigned short port = server.local_endpoint().port();
	if (write(port_out, &port, sizeof port) != sizeof port)
		_exit(1);
	server.run();
	_exit(0);
}

} // namespace

void ServerProcess::serve_if_asked(int argc, char** argv)
{
	clear_runtime_environment();
	if (argc == 3 && std::string(argv[1]) == "--serve")
		serve(std::stoi(argv[2]));
}

ServerProcess::ServerProcess()
{
	int pipe_fds[2];
	if (pipe(pipe_fds) != 0)
		return;
	pid_ = fork();
	if (pid_ == 0) {
		const std::string fd = std::to_string(pipe_fds[1]);
		// pipe() sets no close-on-exec flag, so the descriptor number stays valid in the new
		// image.
		execl("/proc/self/exe", "server", "--serve", fd.c_str(), static_cast<char*>(nullptr));
		_exit(127);
	}
	if (read(pipe_fds[0], &port_, sizeof port_) != sizeof port_)
		port_ = 0;
	close(pipe_fds[0]);
	close(pipe_fds[1]);
	std::this_thread::sleep_for(std::chrono::milliseconds(200)); // its first allocations are made
}

ServerProcess::~ServerProcess()
{
	// Without this check, kill on pid -1 would signal every process the user may signal.
	if (pid_ <= 0)
		return;
	kill(pid_, SIGKILL);
	waitpid(pid_, nullptr, 0);
}

long ServerProcess::peak_kib() const
{
	return status_kib(pid_, "VmHWM:");
}

long ServerProcess::resident_kib() const
{
	return status_kib(pid_, "VmRSS:");
}
