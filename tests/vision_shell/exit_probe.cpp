// A process as the image processing manager uses the shell: the process's
// wiring attaches a program, a client connects and sends a command, and
// main returns with the client still connected. Prints the server's port,
// then waits for the command. Must end with status 0.
//
// With the argument "port-taken" the port is held by a listener of the
// probe's own: the server cannot listen, and main returns at once (after
// printing that port). Must end with status 0 as well.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "fake_program.h"
#include "server_wiring.h"
#include "test_environment.h"

namespace {

// Made before the wiring (on first use in main), so destroyed after it.
FakeProgram program;

} // namespace

int main(int argc, char** argv)
{
	clear_runtime_environment();
	setenv("LH_CONFIG", "/nonexistent/lumenhost.config", 1);
	setenv("LH_WS_ADDR", "127.0.0.1", 1);
	setenv("LH_WS_PORT", "0", 1);

	boost::asio::io_context io;
	boost::asio::ip::tcp::acceptor other(io);
	if (argc > 1 && std::strcmp(argv[1], "port-taken") == 0) {
		using boost::asio::ip::tcp;
		other.open(tcp::v4());
		other.bind(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
		other.listen();
		const std::string port = std::to_string(other.local_endpoint().port());
		setenv("LH_WS_PORT", port.c_str(), 1);
		server_wiring().attach(program);
		std::printf("%s\n", port.c_str());
		std::fflush(stdout);
		return 0;
	}

	server_wiring().attach(program);
	std::printf("%u\n", static_cast<unsigned>(server_wiring().server()->local_endpoint().port()));
	std::fflush(stdout);

	auto start = program.next_message(std::chrono::seconds(30));
	auto request = program.next_message(std::chrono::seconds(30));
	return start && request ? 0 : 2;
}
