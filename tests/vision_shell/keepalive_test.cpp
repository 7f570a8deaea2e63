// Peers that no longer answer must not keep the clients that would out of
// the server's slots, while a peer still sending keeps its own.
#include <memory>
#include <thread>
#include <vector>

#include "shell_fixture.h"
#include "silent_client.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Peers that keep their connection but answer no ping (here raw sockets
// that never read; a stopped process or a vanished host does the same)
// lose their slots within the ping interval and the pong time-out, so a
// new client gets in; an idle client that answers keeps its slot.
TEST_F(ServerTest, PeersThatAnswerNoPingLoseTheirSlotsWhileAnIdleClientThatAnswersKeepsIt)
{
	start_server();
	WsTestClient idle;
	ASSERT_TRUE(idle.connect("127.0.0.1", port()));
	std::vector<std::unique_ptr<SilentClient>> silent;
	for (int i = 0; i < 3; ++i) {
		silent.push_back(std::make_unique<SilentClient>());
		ASSERT_TRUE(silent.back()->open("127.0.0.1", port())) << "peer " << i;
	}
	const auto full = clock_type::now();
	{
		WsTestClient refused;
		EXPECT_FALSE(refused.connect("127.0.0.1", port())) << "four slots taken";
	}

	const auto deadline = full + WebsocketServer::ping_interval + 5s + 10s;
	std::unique_ptr<WsTestClient> newcomer;
	while (!newcomer && clock_type::now() < deadline) {
		auto candidate = std::make_unique<WsTestClient>();
		if (candidate->connect("127.0.0.1", port()))
			newcomer = std::move(candidate);
		else
			std::this_thread::sleep_for(200ms);
	}
	ASSERT_TRUE(newcomer) << "no slot came free";
	EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "did not answer a ping").size(), 3u);
	EXPECT_FALSE(idle.wait_closed(0ms));
	idle.send_text(command_text("get_state"));
	EXPECT_TRUE(reply_arrives(idle, "get_state"));
}

// A peer in the middle of a long message answers a ping only after it: it
// keeps its slot while it sends, and loses it once it stops.
TEST_F(ServerTest, APeerStillSendingAMessageKeepsItsSlotUntilItStops)
{
	start_server();
	SilentClient sender;
	ASSERT_TRUE(sender.open("127.0.0.1", port()));
	const std::string dropped = loopback_description(sender.local_port()) + " did not answer a ping";
	ASSERT_TRUE(sender.send_binary_start(100000, 0));
	EXPECT_TRUE(sender.trickle(100, WebsocketServer::ping_interval + 5s + 2s));
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, dropped).empty());
	EXPECT_TRUE(log.wait_for("WebsocketServer", severity_level::warning, dropped,
				 WebsocketServer::ping_interval + 5s + 5s));
}
