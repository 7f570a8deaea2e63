// A process as the image processing manager uses the shell: the process's
// wiring attaches a program, a client connects and sends a command, and
// main returns with the client still connected. Prints the server's port,
// then waits for the command. Must end with status 0.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "fake_program.h"
#include "server_wiring.h"
#include "test_environment.h"

namespace {

// Made before the wiring (on first use in main), so destroyed after it.
FakeProgram program;

} // namespace

int main()
{
	clear_runtime_environment();
	setenv("LH_CONFIG", "/nonexistent/lumenhost.config", 1);
	setenv("LH_WS_ADDR", "127.0.0.1", 1);
	setenv("LH_WS_PORT", "0", 1);

	server_wiring().attach(program);
	std::printf("%u\n", static_cast<unsigned>(server_wiring().server()->local_endpoint().port()));
	std::fflush(stdout);

	auto start = program.next_message(std::chrono::seconds(30));
	auto request = program.next_message(std::chrono::seconds(30));
	return start && request ? 0 : 2;
}
