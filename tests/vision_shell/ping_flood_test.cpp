// A client that sends pings without reading must not make the server queue
// a pong per ping, nor keep the server busy with them: at most one pong is
// in the server's hands per client, and control frames beyond a rate close
// the connection.
#include <atomic>
#include <optional>
#include <ostream>
#include <thread>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "wait_until.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Pings in one write: within the rate of control frames, or beyond it.
struct PingBurst {
	const char* name;
	std::size_t pings;
	bool over_the_rate;
};

void PrintTo(const PingBurst& burst, std::ostream* out)
{
	*out << burst.name;
}

class PingBurstTest : public ServerTest, public ::testing::WithParamInterface<PingBurst> {};

// The first ping is answered at once; those that come while its pong is in
// the server's hands are answered once, for the latest, when it has gone
// out (and the client is pinged then, as any client the server let go).
// Beyond max_control_frames the client is closed with 1008 instead, and the
// latest ping goes unanswered. Either way at most two pongs for the whole
// write.
TEST_P(PingBurstTest, PingsInOneWriteGetAtMostTwoPongs)
{
	start_server();
	// the server's only ping is the one it sends when it lets the client go
	ASSERT_TRUE(WebsocketServerTestAccess::ping_every(*server, std::chrono::hours(1)));
	SilentClient pinger;
	ASSERT_TRUE(pinger.open("127.0.0.1", port()));
	ASSERT_TRUE(pinger.send_pings(GetParam().pings));

	std::size_t pongs = 0;
	std::optional<SilentClient::Frame> frame;
	while ((frame = pinger.read_frame()) && frame->opcode == 0xA)
		++pongs;
	ASSERT_TRUE(frame) << "after " << pongs << " pongs neither a ping nor a close came";
	EXPECT_GE(pongs, 1u);
	EXPECT_LE(pongs, 2u);
	if (GetParam().over_the_rate) {
		EXPECT_EQ(frame->close_code(), 1008);
		EXPECT_EQ(frame->payload.substr(2), "Too many control frames.");
		EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "control frames").size(), 1u);
	} else {
		EXPECT_EQ(frame->opcode, 0x9);
		ASSERT_TRUE(pinger.send_text(command_text("after")));
		EXPECT_TRUE(pinger.read_message(10s)) << "the connection ended";
	}
}

INSTANTIATE_TEST_SUITE_P(
	Bursts, PingBurstTest,
	::testing::Values(PingBurst{"WithinTheRate", WebsocketServer::max_control_frames - 100, false},
			  PingBurst{"OverTheRate", 2000, true}),
	[](const auto& info) { return std::string(info.param.name); });

class PingFloodTest : public ServerTest, public ::testing::WithParamInterface<std::size_t> {};

// One peer sends pings (empty ones, whose pongs carry no payload, and the
// longest allowed) as fast as it can and reads nothing (receive buffer 4
// KiB) until the server closes it; a reader sends a command every 50 ms.
// The pinger is closed with 1008: for more control frames than the rate
// allows or, where the server is slow enough that the reader's replies
// pile up for the pinger first and hold its reads back (under an
// emulator), for not reading them. The server drops what the pinger sends
// meanwhile without a line per frame, and its close frame waits for the
// pinger to read it (the pinger stops flooding and reads at once once it
// is closed: a close for not reading waits as long as a close handshake,
// 5 s, for the pinger's answer). The reader gets
// every reply and stays open, and what the server holds for its clients
// stays within the bound for the reader's commands (every reply goes to
// the pinger too, while it is open).
TEST_P(PingFloodTest, APingFloodWithoutReadingIsClosedWith1008WhileAReaderGetsEveryReply)
{
	start_server();
	WsTestClient reader;
	ASSERT_TRUE(reader.connect("127.0.0.1", port()));
	admit({&reader});
	SilentClient pinger;
	ASSERT_TRUE(pinger.open("127.0.0.1", port()));

	std::atomic<bool> flooding{true};
	std::optional<int> close_code;
	std::thread flood([&] {
		pinger.ping_flood(GetParam(), 10s, [&] {
			return !log.matching("WebsocketServer", severity_level::warning, "closing the connection")
					.empty();
		});
		flooding = false;
		// at once: until the pinger's connection ends, what waits for
		// it holds the reader's replies back
		close_code = pinger.drain_until_close(e2e::kMustCome);
	});
	std::size_t sent = 0, answered = 0;
	while (flooding) {
		reader.send_text(command_text("r" + std::to_string(sent++)));
		const auto until = clock_type::now() + 50ms;
		for (auto now = clock_type::now(); now < until; now = clock_type::now())
			if (reader.next(std::chrono::duration_cast<std::chrono::milliseconds>(until - now)))
				++answered;
	}
	flood.join();
	while (answered < sent && reader.next(e2e::kMustCome))
		++answered;

	EXPECT_EQ(close_code, 1008);
	EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "closing the connection").size(), 1u)
		<< "the pinger alone is closed, once";
	EXPECT_LT(log.records().size(), 20u) << "a line per frame";
	const std::optional<std::size_t> most = WebsocketServerTestAccess::most_queued_bytes(*server);
	ASSERT_TRUE(most);
	EXPECT_LE(*most, most_held_for_short_commands);
	EXPECT_EQ(answered, sent);
	EXPECT_FALSE(reader.wait_closed(0ms));
}

INSTANTIATE_TEST_SUITE_P(PingPayload, PingFloodTest, ::testing::Values(0u, 125u));
