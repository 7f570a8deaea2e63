// Shared set-up of the websocket tests: a server running its event loop
// on a thread of its own with a fake program attached, and what clients
// need to talk to it.
#ifndef TESTS_VISION_SHELL_SHELL_FIXTURE_H
#define TESTS_VISION_SHELL_SHELL_FIXTURE_H

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_program.h"
#include "log_capture.h"
#include "test_environment.h"
#include "websocket_server.h"
#include "ws_test_client.h"

// For a test paced in real time: under the emulator the server itself is
// slower than the pace.
#ifdef ZOQ_EMULATED
#define SKIP_WHERE_EMULATED() GTEST_SKIP() << "paced in real time: under the emulator the server itself is slower than the pace"
#else
#define SKIP_WHERE_EMULATED() static_cast<void>(0)
#endif

// size bytes of a pattern that differs with the seed.
std::string pattern(std::size_t size, unsigned seed);

// The text of a command without parameters.
std::string command_text(const std::string& name);

// {"meta":{"command":"get_state"},"param":[{},{},...]} with that many empty
// objects: three bytes each.
std::string empty_objects_command(std::size_t objects);

// How the server names a loopback client's connection in its log.
std::string loopback_description(unsigned short port);

// Reads a client's messages until the reply to the command arrives; false
// when it does not (other replies and images may come first).
bool reply_arrives(WsTestClient& client, const std::string& command);

// The most the server may hold for its clients while they send short
// commands ("r17" and the like): the bound, plus the replies to the rest of
// the read (16 KiB, some 580 such commands) in which it was passed. Natively
// a reader's read holds one command; a slow server (the emulator) finds
// many waiting in one read.
constexpr std::size_t most_held_for_short_commands = WebsocketServer::max_queued + 128 * 1024;

class ServerTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Builds the server, attaches the fake program (both ways) and runs
	// the loop.
	void start_server(const Configuration& config = test_configuration());
	// Ends the loop, joins it and destroys the server.
	void stop_server();
	void attach_program();
	// Waits until the server has taken in every client: each hears the
	// reply to a command of its own. Those commands and replies leave no
	// trace in the clients' or the program's queues.
	void admit(const std::vector<WsTestClient*>& clients);
	unsigned short port() const { return server->local_endpoint().port(); }

	LogCapture log;
	FakeProgram program;
	std::unique_ptr<WebsocketServer> server;
	std::thread loop;
};

#endif
