// A client that sends pings without reading must not make the server queue
// a pong per ping: control frames are bounded like messages.
#include <atomic>
#include <memory>
#include <thread>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "wait_until.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

class PingFloodTest : public ServerTest, public ::testing::WithParamInterface<std::size_t> {};

// One peer sends pings (empty ones, whose pongs carry no payload, and the
// longest allowed) as fast as it can for 8 s and reads nothing (receive
// buffer 4 KiB); a reader sends a command every 50 ms. The server holds the
// pinger back (one pong in its hands at a time), what it holds for its
// clients stays within the bound for the reader's commands (every reply
// goes to the pinger too), and the reader gets every reply and stays open.
TEST_P(PingFloodTest, APingFloodWithoutReadingIsHeldBackAndBoundedWhileAReaderGetsEveryReply)
{
	start_server();
	WsTestClient reader;
	ASSERT_TRUE(reader.connect("127.0.0.1", port()));
	admit({&reader});
	SilentClient pinger;
	ASSERT_TRUE(pinger.open("127.0.0.1", port()));

	std::atomic<bool> flooding{true};
	std::thread flood([&] {
		pinger.ping_flood(GetParam(), 8s);
		flooding = false;
	});
	const bool held_back =
		e2e::waitUntil([&] { return WebsocketServerTestAccess::held_back(*server) == 1u; }, 8s, 1ms);
	std::size_t sent = 0, answered = 0;
	while (flooding) {
		reader.send_text(command_text("r" + std::to_string(sent++)));
		const auto until = clock_type::now() + 50ms;
		while (reader.next(1ms)) {
			++answered;
			if (clock_type::now() > until)
				break;
		}
	}
	flood.join();
	while (answered < sent && reader.next(10s))
		++answered;

	EXPECT_TRUE(held_back) << "the pinger was never held back";
	const std::optional<std::size_t> most = WebsocketServerTestAccess::most_queued_bytes(*server);
	ASSERT_TRUE(most);
	// the pongs do not pile up: it is the bound for the reader's commands
	EXPECT_LE(*most, most_held_for_short_commands);
	EXPECT_EQ(answered, sent);
	EXPECT_FALSE(reader.wait_closed(0ms));
}

INSTANTIATE_TEST_SUITE_P(PingPayload, PingFloodTest, ::testing::Values(0u, 125u));
