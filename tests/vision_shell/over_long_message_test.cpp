// A binary message one byte over the 32000000-byte limit closes its
// connection with 1009, and the client hears that code whether it stops
// after the frame's head or, as a client that writes a whole message
// before it reads does, sends all of it.
#include <ostream>
#include <string>

#include "shell_fixture.h"
#include "silent_client.h"

using namespace std::chrono_literals;

struct OverLongMessage {
	const char* name;
	bool sent_whole;
};

void PrintTo(const OverLongMessage& message, std::ostream* out)
{
	*out << message.name;
}

class OverLongMessageTest : public ServerTest, public ::testing::WithParamInterface<OverLongMessage> {};

// The server refuses the message on the length its frame announces and
// closes with 1009, but reads and drops what the client sends after that,
// so that the client's write goes through and the close frame waits for
// it: closing with the client's bytes unread would reset the connection
// and lose the close frame. The program gets nothing of the message, and
// the other clients go on.
TEST_P(OverLongMessageTest, ClosesTheConnectionWith1009WhichTheClientReads)
{
	start_server();
	SilentClient sender;
	WsTestClient other;
	ASSERT_TRUE(sender.open("127.0.0.1", port()));
	ASSERT_TRUE(other.connect("127.0.0.1", port()));
	constexpr std::size_t length = 32000001;
	// in one write: a client that goes quiet after the head loses the
	// server's patience (5 s) like any other
	ASSERT_TRUE(sender.send_binary_start(length, GetParam().sent_whole ? length : 0, 30s))
		<< "the server stopped taking the message";
	EXPECT_EQ(sender.drain_until_close(), 1009);
	// the refused message never reached the program: the next binary it
	// hears is the other client's, sent after the close
	other.send_binary("still here");
	EXPECT_EQ(program.next_binary(), "still here");
}

INSTANTIATE_TEST_SUITE_P(Messages, OverLongMessageTest,
			 ::testing::Values(OverLongMessage{"HeadOnly", false}, OverLongMessage{"SentWhole", true}),
			 [](const auto& info) { return std::string(info.param.name); });
