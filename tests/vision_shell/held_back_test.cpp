// A client whose next message the server holds back while a large backlog
// is written must read on once that backlog is gone, and must be let go
// when the server stops.
#include <string>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "wait_until.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;

// The reply to a command with a name of 100 kB is over the bound when the
// command has been handled, so the client's next message is held back;
// once the client has read the reply, its next command is answered on the
// same connection.
TEST_F(ServerTest, AClientHeldBackBehindALargeReplyGetsTheReplyToItsNextCommand)
{
	start_server();
	WsTestClient client;
	ASSERT_TRUE(client.connect("127.0.0.1", port()));
	admit({&client});
	const std::string large(WebsocketServer::max_queued + 40'000, 'x');
	client.send_text(command_text(large));
	ASSERT_TRUE(reply_arrives(client, large));

	client.send_text(command_text("next"));
	EXPECT_TRUE(reply_arrives(client, "next"));
	EXPECT_FALSE(client.wait_closed(0ms));
}

// A client that reads nothing while a reply of megabytes waits for it is
// held back. Stopping the server closes it: it gets 1000 as soon as it
// reads, and the event loop ends right after (no timer of the server keeps
// it), not only when the close handshake times out. No ping goes out while
// the client drains under load: websocketpp's own time-out of a ping's
// answer would keep the loop for up to 5 s, and a server that kept its
// ping timer would keep it for the hour.
TEST_F(ServerTest, StoppingTheServerClosesAHeldBackClientPromptlyAndEndsTheLoop)
{
	start_server();
	ASSERT_TRUE(WebsocketServerTestAccess::ping_every(*server, std::chrono::hours(1)));
	// nor is it closed for reading nothing, however slow the machine
	ASSERT_TRUE(WebsocketServerTestAccess::hold_and_stall(*server, std::chrono::hours(1), std::chrono::hours(1)));
	SilentClient client;
	ASSERT_TRUE(client.open("127.0.0.1", port()));
	ASSERT_TRUE(client.send_text(command_text(std::string(4'000'000, 'x'))));
	// handling a command of megabytes takes over 30 s under the emulator
	ASSERT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::held_back(*server) == 1u; },
				   30s * ZOQ_TIMEOUT_SCALE));

	WebsocketServer* s = server.get();
	WebsocketServerTestAccess::post(*server, [s] { s->stop(); });
	EXPECT_EQ(client.drain_until_close(30s), 1000);
	// once the client answered the close: well within the close
	// handshake's time-out of 5 s, and the ping interval
	EXPECT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::loop_ended(*server); }, 3s))
		<< "the loop ended only when a timer ran out";
}
