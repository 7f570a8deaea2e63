// What one client does to the others: a client that floods the server
// without reading must not cost the clients that read their replies
// anything but time.
#include <algorithm>
#include <atomic>
#include <iostream>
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
		for (auto now = clock_type::now(); now < until && !HasFatalFailure(); now = clock_type::now())
			if (std::optional<ReceivedMessage> message =
				    reader.next(std::chrono::duration_cast<std::chrono::milliseconds>(until - now)))
				order.take(*message);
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

// A client that floods commands with long replies and reads them at full
// speed makes replies faster than another client reads, whose pace (1 MB/s)
// is still a reader's. That reader is not left behind: the flooder waits
// for it, so its own commands are answered within the server's promise of
// 2 s, and it is never closed. (Had the reader gone on its own, the flood's
// replies would have piled up for it ahead of its own, for good.) The
// reader keeps its pace from its first read: on a busy machine it may get
// no processor for a while, and then reads faster until it is back on
// time, up to a quarter of a second behind; it finds its replies without
// parsing every one.
TEST_F(ServerTest, AReaderThatKeepsAPaceIsNotLeftBehindByAFloodOfReplies)
{
	SKIP_WHERE_EMULATED();
	start_server();
	SilentClient reader;
	ASSERT_TRUE(reader.open("127.0.0.1", port()));
	WsTestClient flooder;
	ASSERT_TRUE(flooder.connect("127.0.0.1", port()));
	std::atomic<bool> flooding{true};
	std::thread flood([&] {
		const std::string command = command_text("f" + std::string(10'000, 'x'));
		while (flooding && !flooder.wait_closed(0ms)) {
			for (int i = 0; i < 10; i++)
				flooder.send_text(command);
			for (int i = 0; i < 10 && flooding && flooder.next(1s); i++) {
			}
		}
	});
	// ends the flood however the test ends
	struct FloodEnd {
		std::atomic<bool>& flooding;
		std::thread& thread;
		~FloodEnd()
		{
			flooding = false;
			thread.join();
		}
	} flood_end{flooding, flood};

	clock_type::duration slowest{};
	const clock_type::time_point until = clock_type::now() + 5s;
	clock_type::time_point on_time = clock_type::now(); // when the bytes read so far are due at the pace
	for (int i = 0; clock_type::now() < until; i++) {
		const std::string name = "r" + std::to_string(i);
		// the reply names its command in compact JSON, which the flood's
		// long names never match: no parse of every reply
		const std::string own = "\"command\":\"" + name + "\"";
		const clock_type::time_point sent = clock_type::now();
		ASSERT_TRUE(reader.send_text(command_text(name)));
		for (bool got = false; !got;) {
			// what is left of the 10 s since the send
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sent + 10s - clock_type::now());
			ASSERT_GT(left, 0ms) << "no reply to " << name << " within 10 s";
			std::optional<SilentClient::Frame> reply = reader.read_message(left);
			ASSERT_TRUE(reply) << "the reader was closed, or no reply to " << name << " within 10 s";
			got = reply->payload.find(own) != std::string::npos;
			// the pace: a microsecond a byte
			on_time = std::max(on_time, clock_type::now() - 250ms) +
				  std::chrono::microseconds(reply->payload.size());
			std::this_thread::sleep_until(on_time);
		}
		slowest = std::max(slowest, clock_type::now() - sent);
	}
	std::cout << "the reader's slowest reply: "
		  << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
	EXPECT_LT(slowest, 2s);
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, "not read").empty());
}

// A client's messages are taken at its pace: 300 commands sent at once get
// their replies, in order, but the last no sooner than the 200 beyond the
// burst take at 100 a second; meanwhile another client's commands are
// answered at once, not behind the 300.
TEST_F(ServerTest, AClientsMessagesAreTakenAtItsPaceWhileAnothersGoOn)
{
	start_server();
	WsTestClient sender, other;
	ASSERT_TRUE(sender.connect("127.0.0.1", port()));
	ASSERT_TRUE(other.connect("127.0.0.1", port()));
	admit({&sender, &other});
	constexpr unsigned count = 300;
	const clock_type::time_point start = clock_type::now();
	for (unsigned i = 0; i < count; i++)
		sender.send_text(command_text("p" + std::to_string(i)));
	const clock_type::time_point asked = clock_type::now();
	other.send_text(command_text("other"));
	ASSERT_TRUE(reply_arrives(other, "other"));
	EXPECT_LT(clock_type::now() - asked, 2s) << "the other client waited behind the sender's messages";
	for (unsigned i = 0; i < count; i++)
		ASSERT_TRUE(reply_arrives(sender, "p" + std::to_string(i)));
	const double beyond_burst = double(count - WebsocketServer::pace_burst) / WebsocketServer::max_messages_per_second;
	EXPECT_GE(std::chrono::duration<double>(clock_type::now() - start).count(), 0.9 * beyond_burst);
}
