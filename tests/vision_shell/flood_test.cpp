// What one client does to the others: a client that floods the server
// without reading must not cost the clients that read their replies
// anything but time.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "undo_escape_table.h"
#include "wait_until.h"
#include "ws_test_client.h"

using nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// The replies a client reads, checked to come in the order their commands
// were taken: "f<n>" (the flood's) and "r<n>" (its own) each counting up
// from 0, nothing missing.
class ReplyOrder {
public:
	void take(const ReceivedMessage& message)
	{
		ASSERT_FALSE(message.binary);
		const std::string name = json::parse(undo_escape_table(message.payload))["meta"].value("command", "");
		if (name.empty() || (name[0] != 'f' && name[0] != 'r'))
			return;
		std::size_t& expected = name[0] == 'f' ? flood : own;
		ASSERT_EQ(name.substr(1), std::to_string(expected)) << "after " << expected << " replies";
		++expected;
	}
	std::size_t flood = 0;
	std::size_t own = 0;
};

} // namespace

// One client sends commands as fast as it can and reads nothing; another
// sends a command of its own every 50 ms and reads everything, for 10 s.
// The reader stays open and gets every reply in order; the flooder is held
// back (TCP stops its writes; once the kernel's buffers for it are full
// too, it is closed with 1008); what the server holds for its clients stays
// bounded.
TEST_F(ServerTest, AClientFloodingWithoutReadingIsHeldBackWhileAReaderGetsEveryReplyInOrder)
{
	start_server();
	WsTestClient reader;
	ASSERT_TRUE(reader.connect("127.0.0.1", port()));
	admit({&reader});
	auto flooder = std::make_unique<SilentClient>();
	ASSERT_TRUE(flooder->open("127.0.0.1", port()));
	const std::string flooder_description = loopback_description(flooder->local_port());

	std::atomic<bool> flooding{true};
	std::size_t flooded = 0;
	std::thread flood([&] {
		flooded = flooder->flood([](std::size_t i) { return command_text("f" + std::to_string(i)); }, 10s);
		flooding = false;
	});

	ReplyOrder order;
	std::size_t own_sent = 0;
	while (flooding && !HasFatalFailure()) {
		reader.send_text(command_text("r" + std::to_string(own_sent++)));
		const auto until = clock_type::now() + 50ms;
		while (std::optional<ReceivedMessage> message = reader.next(1ms)) {
			order.take(*message);
			if (clock_type::now() > until)
				break;
		}
	}
	flood.join();
	ASSERT_FALSE(HasFatalFailure());
	flooder.reset(); // what it sent and the server did not take is lost

	// Every reply comes: the last command's, and then those of the flood
	// commands the server took after it.
	reader.send_text(command_text("last"));
	bool last = false;
	while (!last && !HasFatalFailure()) {
		std::optional<ReceivedMessage> message = reader.next(30s);
		ASSERT_TRUE(message) << "the reply to the last command did not come";
		last = json::parse(undo_escape_table(message->payload))["meta"].value("command", "") == "last";
		if (!last)
			order.take(*message);
	}
	const auto deadline = clock_type::now() + 30s;
	while (std::optional<ReceivedMessage> message = reader.next(2s)) {
		order.take(*message);
		ASSERT_LT(clock_type::now(), deadline) << "replies without end";
	}
	std::size_t flood_taken = 0;
	while (std::optional<json> message = program.next_message(0ms))
		if ((*message)["meta"].value("command", "").rfind('f', 0) == 0)
			++flood_taken;

	EXPECT_FALSE(reader.wait_closed(0ms)) << "code " << reader.wait_closed(0ms).value_or(0);
	EXPECT_EQ(order.own, own_sent);
	EXPECT_EQ(order.flood, flood_taken);
	EXPECT_GT(flood_taken, 0u);
	// Only the flooder may have been closed for not reading.
	EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "not read").size(),
		  log.matching("WebsocketServer", severity_level::warning,
			       "Replies to " + flooder_description + " not read")
			  .size());
	// What the server held for its clients at its most (queued and in
	// flight, after every message it took). Without flow control it grows
	// by every command the flooder gets in.
	const std::optional<std::size_t> most_queued = WebsocketServerTestAccess::most_queued_bytes(*server);
	ASSERT_TRUE(most_queued);
	EXPECT_LE(*most_queued, most_held_for_short_commands);
}

// What a client closed for not reading sends on after the close costs the
// server no work a frame, nor a line: the connection drops it unparsed.
// (On a slow machine, the server's one thread parsing a closed flooder's
// frames held its close frame back past the close handshake's time-out,
// and the flooder never read the code.)
TEST_F(ServerTest, WhatAFlooderClosedForNotReadingSendsOnIsDroppedUnparsed)
{
	start_server();
	auto flooder = std::make_unique<SilentClient>();
	ASSERT_TRUE(flooder->open("127.0.0.1", port()));
	const std::string closed = "Replies to " + loopback_description(flooder->local_port()) + " not read";
	// long commands, whose replies soon pass what the server holds
	const std::string padding(100'000, 'x');
	flooder->flood([&](std::size_t) { return command_text(padding); }, e2e::kMustCome,
		       [&] { return !log.matching("WebsocketServer", severity_level::warning, closed).empty(); });
	ASSERT_EQ(log.matching("WebsocketServer", severity_level::warning, closed).size(), 1u);
	EXPECT_GT(flooder->fill_with_texts(command_text("after the close")), 0u);
	flooder.reset();
	EXPECT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::connections(*server) == 0u; }, e2e::kMustCome));
	EXPECT_TRUE(log.matching("websocketpp", severity_level::warning, "non-close frame").empty())
		<< "frames after the close parsed";
}
