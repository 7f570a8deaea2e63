// A client whose next message the server holds back while a large backlog
// is written must read on once that backlog is gone.
#include <string>

#include "shell_fixture.h"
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
