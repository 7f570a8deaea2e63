// Peers that no longer answer, or only pretend to send, must not keep the
// clients that would out of the server's slots, while a peer still sending
// at a real pace keeps its own.
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "wait_until.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;

// How the peers that hold the slots behave: silent (a stopped process or a
// vanished host), or trickling a long binary message a byte at a time; and
// the warning they are dropped with.
struct SlotHolders {
	const char* name;
	bool trickle;
	const char* dropped_for;
};

void PrintTo(const SlotHolders& holders, std::ostream* out)
{
	*out << holders.name;
}

namespace {

// Writes one byte of each peer's message every 4 s until stopped.
class Trickler {
public:
	explicit Trickler(std::vector<std::unique_ptr<SilentClient>>& peers)
		: thread_([this, &peers] {
			  std::unique_lock<std::mutex> lock(mutex_);
			  while (!changed_.wait_for(lock, 4s, [this] { return stop_; }))
				  for (auto& peer : peers)
					  peer->send_payload(1);
		  })
	{
	}
	~Trickler()
	{
		{
			std::lock_guard<std::mutex> lock(mutex_);
			stop_ = true;
		}
		changed_.notify_all();
		thread_.join();
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool stop_ = false;
	std::thread thread_;
};

} // namespace

class SlotTest : public ServerTest, public ::testing::WithParamInterface<SlotHolders> {};

// Three peers that answer no ping (raw sockets that never read) and an idle
// client that answers take the four slots. The peers lose theirs within
// the ping interval and the pong time-out: silent ones for the ping they
// do not answer, those trickling a byte every 4 s of a 1,000,000-byte
// message for a message that adds nothing for 2 s (though closed with a
// close handshake they do not answer, they hold no slot meanwhile), so a
// new client gets in; the idle client keeps its slot.
TEST_P(SlotTest, PeersThatAnswerNoPingAndKeepNoPaceLoseTheirSlotsWhileAnIdleClientKeepsIt)
{
	start_server();
	WsTestClient idle;
	ASSERT_TRUE(idle.connect("127.0.0.1", port()));
	std::vector<std::unique_ptr<SilentClient>> peers;
	for (int i = 0; i < 3; ++i) {
		peers.push_back(std::make_unique<SilentClient>());
		ASSERT_TRUE(peers.back()->open("127.0.0.1", port())) << "peer " << i;
		if (GetParam().trickle) {
			ASSERT_TRUE(peers.back()->send_binary_start(1000000, 1)) << "peer " << i;
		}
	}
	std::optional<Trickler> trickler;
	if (GetParam().trickle)
		trickler.emplace(peers);
	{
		WsTestClient refused;
		EXPECT_FALSE(refused.connect("127.0.0.1", port())) << "four slots taken";
	}

	std::unique_ptr<WsTestClient> newcomer;
	const bool admitted = e2e::waitUntil(
		[&] {
			auto candidate = std::make_unique<WsTestClient>();
			if (!candidate->connect("127.0.0.1", port()))
				return false;
			newcomer = std::move(candidate);
			return true;
		},
		WebsocketServer::ping_interval + WebsocketServer::pong_timeout + 10s, 200ms);
	ASSERT_TRUE(admitted) << "no slot came free";
	EXPECT_FALSE(idle.wait_closed(0ms));
	idle.send_text(command_text("get_state"));
	EXPECT_TRUE(reply_arrives(idle, "get_state"));
	// the other peers go as well (the first to go let the newcomer in)
	EXPECT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::open_connections(*server) == 2u; },
				   WebsocketServer::ping_interval + WebsocketServer::pong_timeout + 10s));
	stop_server(); // sums up the lines withheld
	EXPECT_EQ(log.said(GetParam().dropped_for, GetParam().dropped_for), 3u);
}

INSTANTIATE_TEST_SUITE_P(Peers, SlotTest,
			 ::testing::Values(SlotHolders{"Silent", false, "did not answer a ping"},
					   SlotHolders{"Trickling", true, "message adds nothing"}),
			 [](const auto& info) { return std::string(info.param.name); });

// A slow upload (3000 bytes a second, three times the minimum pace) cannot
// answer a ping until it is done: it keeps its slot through a ping and its
// time-out, and its message reaches the program whole.
TEST_F(ServerTest, ASlowUploadKeepsItsSlotAndArrivesWhole)
{
	start_server();
	SilentClient sender;
	ASSERT_TRUE(sender.open("127.0.0.1", port()));
	constexpr std::size_t rate = 3 * WebsocketServer::min_pace;
	const std::size_t length = rate * (WebsocketServer::ping_interval + WebsocketServer::pong_timeout + 2s).count();
	ASSERT_TRUE(sender.send_binary_start(length, 0));
	ASSERT_TRUE(sender.send_paced(length, rate));
	std::optional<std::string> upload = program.next_binary(30s);
	ASSERT_TRUE(upload);
	EXPECT_EQ(upload->size(), length);
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, "did not answer a ping").empty());
}

// An image of 8 MB, more than the kernel holds for a connection, read at
// 800 kB/s: its write goes on for seconds, and the server sees the reader
// take part as each part of the write goes out, so the reader keeps its
// slot and gets the image whole. Meanwhile more than max_queued bytes are
// outstanding, so the server reads no client's next message: a client
// whose command comes then is held back, with the upload it sends next
// unread, and its answers to the server's pings behind that. It is not
// judged by answers it cannot get through: it keeps its slot, and once
// the server reads on, its upload (three times the minimum pace) arrives
// whole.
TEST_F(ServerTest, AnUploadHeldBackBehindASlowReaderKeepsItsSlotAndArrivesWhole)
{
	SKIP_WHERE_EMULATED();
	start_server();
	// pings come round, and time out, while the uploader is held back
	ASSERT_TRUE(WebsocketServerTestAccess::ping_every(*server, 1s));
	SilentClient reader;
	ASSERT_TRUE(reader.open("127.0.0.1", port()));
	ASSERT_TRUE(reader.send_text(command_text("admit")));
	ASSERT_TRUE(reader.read_message(10s));
	FakeImage image{pattern(8'000'000, 1)};
	std::optional<SilentClient::Frame> read;
	std::thread reading([&] {
		while ((read = reader.read_message(60s, 800'000)) && read->opcode != 0x2) {
		}
	});

	SilentClient sender;
	bool held_back = false;
	std::optional<std::string> upload;
	constexpr std::size_t rate = 3 * WebsocketServer::min_pace;
	const std::size_t length = rate * (WebsocketServer::ping_interval + WebsocketServer::pong_timeout + 2s).count();
	// to the one client open
	program.bmp_signal(image);
	const auto queued = [&] { return WebsocketServerTestAccess::queued_bytes(*server) > WebsocketServer::max_queued; };
	if (e2e::waitUntil(queued, 30s) && sender.open("127.0.0.1", port()) && sender.send_text(command_text("upload"))) {
		held_back = e2e::waitUntil([&] { return WebsocketServerTestAccess::held_back(*server) == 1u; }, 5s);
		if (sender.send_binary_start(length, 0) && sender.send_paced(length, rate))
			upload = program.next_binary(30s);
	}
	reading.join();

	EXPECT_TRUE(held_back) << "the uploader was not held back";
	ASSERT_TRUE(upload) << "the upload did not arrive";
	EXPECT_EQ(upload->size(), length);
	ASSERT_TRUE(read) << "the reader's connection ended";
	EXPECT_TRUE(read->payload == image.bytes);
	const std::string uploader = loopback_description(sender.local_port());
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, uploader + " did not answer").empty());
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, "not read").empty());
}

// A client answers a ping in time, but the server is busy (as with a long
// command of the program) until after the ping's time-out; meanwhile its
// ping timer comes round too. When it gets to them, it reads the answer,
// pings the client afresh, and only then takes the time-out that came due
// for the answered ping: that time-out must not judge the fresh ping, which
// the client could not have answered yet. The client keeps its slot.
TEST_F(ServerTest, AnAnswerTheBusyServerReadsLateKeepsTheSlot)
{
	start_server();
	// the ping timer comes round before a ping's time-out, as it does for a
	// ping sent again between two rounds of the timer
	ASSERT_TRUE(WebsocketServerTestAccess::ping_every(*server, 3s));
	SilentClient client;
	ASSERT_TRUE(client.open("127.0.0.1", port()));
	std::optional<SilentClient::Frame> ping = client.read_frame();
	ASSERT_TRUE(ping);
	ASSERT_EQ(ping->opcode, 0x9);

	std::promise<void> busy;
	std::future<void> started = busy.get_future();
	const auto until = std::chrono::steady_clock::now() + WebsocketServer::pong_timeout + 1s;
	WebsocketServerTestAccess::post(*server, [&busy, until] {
		busy.set_value();
		std::this_thread::sleep_until(until); // the busy server, not a wait for an event
	});
	started.wait();
	ASSERT_TRUE(client.send_control(0xA, ping->payload));

	std::optional<SilentClient::Frame> again = client.read_frame(15s);
	ASSERT_TRUE(again) << "dropped";
	EXPECT_EQ(again->opcode, 0x9);
	ASSERT_TRUE(client.send_control(0xA, again->payload));
	ASSERT_TRUE(client.send_text(command_text("still here")));
	EXPECT_TRUE(client.read_message(10s)) << "dropped";
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, "did not answer a ping").empty());
}
