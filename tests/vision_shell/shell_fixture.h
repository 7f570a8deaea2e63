// Shared set-up of the service-shell tests: a clean runtime environment,
// configurations for a server on loopback, and a server running its event
// loop on a thread of its own with a fake program attached.
#ifndef TESTS_VISION_SHELL_SHELL_FIXTURE_H
#define TESTS_VISION_SHELL_SHELL_FIXTURE_H

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "configuration.h"
#include "fake_program.h"
#include "log_capture.h"
#include "websocket_server.h"
#include "ws_test_client.h"

// Unsets every variable the runtime reads.
void clear_runtime_environment();
// Whether this machine can listen on and reach ::1.
bool ipv6_available();

// A configuration from the given command-line options ("--name=value"),
// which replace these: no config file, websocket on 127.0.0.1 with a port
// the system chooses.
Configuration test_configuration(const std::vector<std::string>& options = {});

// size bytes of a pattern that differs with the seed.
std::string pattern(std::size_t size, unsigned seed);

// Reads a client's messages until the reply to the command arrives; false
// when it does not (other replies and images may come first).
bool reply_arrives(WsTestClient& client, const std::string& command);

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
