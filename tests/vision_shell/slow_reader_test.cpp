// A client on a slow line takes its replies slowly but steadily: it must
// keep its slot and get every reply whole, however long a reply takes to
// read.
#include <optional>
#include <string>

#include "shell_fixture.h"
#include "silent_client.h"
#include "undo_escape_table.h"

using namespace std::chrono_literals;

namespace {

std::string command_of(const std::string& reply)
{
	return nlohmann::json::parse(undo_escape_table(reply))["meta"].value("command", "");
}

} // namespace

// The reply (2 MB) takes 40 s to read at 50 kB/s, many times a ping's
// time-out, and the pings the server sends meanwhile wait behind it: the
// reader answers each only once it has read the reply. It keeps its slot
// all the same, gets the reply whole, and its next command is answered.
// (A reply the kernel cannot hold whole, read slowly, is in
// AnUploadHeldBackBehindASlowReaderKeepsItsSlotAndArrivesWhole.)
TEST_F(ServerTest, AReaderThatTakesALongReplyAt50kBpsGetsItWholeAndKeepsItsSlot)
{
	SKIP_WHERE_EMULATED();
	start_server();
	SilentClient reader;
	ASSERT_TRUE(reader.open("127.0.0.1", port()));
	const std::string name(2'000'000, 'x');
	ASSERT_TRUE(reader.send_text(command_text(name)));

	std::optional<SilentClient::Frame> reply = reader.read_message(60s, 50'000);
	ASSERT_TRUE(reply) << "the connection ended before the reply was read";
	// on at once, as a client goes on reading (and answering pings) while
	// it looks at what it read
	ASSERT_TRUE(reader.send_text(command_text("next")));
	std::optional<SilentClient::Frame> next = reader.read_message();
	ASSERT_TRUE(next) << "the connection ended after the reply was read";
	// before the reply is looked at: the client reads no more, and parsing
	// it may take longer than a ping's time-out on a slow machine
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, "did not answer a ping").empty());
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, "not read").empty());
	EXPECT_EQ(command_of(reply->payload), name);
	EXPECT_EQ(command_of(next->payload), "next");
}
