// Peers that no longer answer, or only pretend to send, must not keep the
// clients that would out of the server's slots, while a peer still sending
// at a real pace keeps its own.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "shell_fixture.h"
#include "silent_client.h"
#include "wait_until.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;

// How the peers that hold the slots behave: silent (a stopped process or a
// vanished host), or trickling a long binary message a byte at a time.
struct SlotHolders {
	const char* name;
	bool trickle;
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
// the ping interval and the pong time-out, whether silent or trickling a
// byte every 4 s of a 1,000,000-byte message (far below the minimum pace),
// so a new client gets in; the idle client keeps its slot.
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
	EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "did not answer a ping").size(), 3u);
	EXPECT_FALSE(idle.wait_closed(0ms));
	idle.send_text(command_text("get_state"));
	EXPECT_TRUE(reply_arrives(idle, "get_state"));
}

INSTANTIATE_TEST_SUITE_P(Peers, SlotTest,
			 ::testing::Values(SlotHolders{"Silent", false}, SlotHolders{"Trickling", true}),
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
