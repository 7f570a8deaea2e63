// Images delivered from a thread other than the server's, as the image
// processing manager's thread delivers them, to clients that keep up and
// to one that does not.
#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "wait_until.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;

// The thresholds themselves: a backlog of exactly the bound still gets the
// image or the reply, one byte more does not.
TEST(Backlog, ImagesSkipAbove9999BytesAndRepliesCloseAbove16000000)
{
	const struct {
		std::size_t waiting;
		bool skips_image, closes;
	} cases[] = {
		{0, false, false},		{9999, false, false},	     {10000, true, false},
		{16000000, true, false}, {16000001, true, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.waiting);
		EXPECT_EQ(WebsocketServer::skips_image(c.waiting), c.skips_image);
		EXPECT_EQ(WebsocketServer::closes_for_replies(c.waiting), c.closes);
	}
}

// A client that keeps up and one that never reads, both taken in.
class SlowClientTest : public ServerTest {
protected:
	void SetUp() override
	{
		ServerTest::SetUp();
		start_server();
		// The silent client answers no ping: on a slow machine the
		// keepalive would drop it before the bounds under test are met.
		ASSERT_TRUE(WebsocketServerTestAccess::ping_every(*server, std::chrono::hours(1)));
		ASSERT_TRUE(reader_->connect("127.0.0.1", port()));
		admit({reader_.get()});
		ASSERT_TRUE(silent_->open("127.0.0.1", port()));
	}
	// The clients go before the server.
	void TearDown() override
	{
		reader_.reset();
		silent_.reset();
		ServerTest::TearDown();
	}
	std::string silent_description() const
	{
		return loopback_description(silent_->local_port());
	}

	std::unique_ptr<WsTestClient> reader_ = std::make_unique<WsTestClient>();
	std::unique_ptr<SilentClient> silent_ = std::make_unique<SilentClient>();
	WsTestClient& reader = *reader_;
	SilentClient& silent = *silent_;
};

TEST_F(SlowClientTest, AClientThatNeverReadsMissesImagesWithAWarningWhileAnotherReceivesThem)
{
	const std::string slow = "Data for websocket communication to " + silent_description() + " too large - already have ";

	// The silent client takes the first images into its socket and its
	// queue; from then on it misses them. Images go out from this thread,
	// as the image thread sends them.
	bool skipped = false;
	for (unsigned i = 0; i < 8 && !skipped; i++) {
		FakeImage image{pattern(8 * 1000 * 1000, i)};
		(i % 2 ? program.jpg_signal : program.bmp_signal)(image);
		std::optional<ReceivedMessage> received = reader.next(60s);
		ASSERT_TRUE(received);
		EXPECT_TRUE(received->binary);
		EXPECT_TRUE(received->payload == image.bytes) << "image " << i;
		skipped = !log.matching("WebsocketServer", severity_level::warning, slow).empty();
	}
	EXPECT_TRUE(skipped);
	EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "too large").size(),
		  log.matching("WebsocketServer", severity_level::warning, slow).size());
}

// Replies are queued for every client, but a client that never reads is
// closed with 1008 once more than 16000000 bytes wait for it, instead of
// the queue growing without end; the others go on receiving every reply.
TEST_F(SlowClientTest, AClientThatNeverReadsRepliesIsClosedWith1008)
{
	const std::string closing = "Replies to " + silent_description() + " not read - ";

	const nlohmann::json reply = {{"meta", {{"command", "get_state"}}}, {"param", std::string(1000 * 1000, 'x')}};
	unsigned sent = 0;
	for (; sent < 64 && log.matching("WebsocketServer", severity_level::warning, closing).empty(); ++sent) {
		program.json_signal(reply);
		std::optional<ReceivedMessage> received = reader.next(60s);
		ASSERT_TRUE(received) << "reply " << sent;
		EXPECT_FALSE(received->binary);
	}
	ASSERT_EQ(log.matching("WebsocketServer", severity_level::warning, closing).size(), 1u)
		<< "after " << sent << " replies of 1 MB";
	EXPECT_GT(sent, 16u) << "closed only past the bound";
	// read at once: the server waits 5 s for the answer to its close, then
	// drops the connection (a slow emulated run took longer than that for
	// the reader's next reply)
	EXPECT_EQ(silent.drain_until_close(), 1008);
	program.json_signal(reply);
	EXPECT_TRUE(reader.next(60s));
	EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "not read").size(), 1u);
}

// A reply of 8 MB is more than the kernel takes for a client that does not
// read: the rest waits in the server. So the reader's next command is held
// back, but only until the client that does not read has held it back for
// the hold limit: then that one goes on its own, and the reader's commands
// are answered; the one on its own is closed for reading nothing.
TEST_F(SlowClientTest, AClientThatDoesNotReadHoldsTheOthersBackOnlyForTheHoldLimit)
{
	program.json_signal({{"meta", {{"command", "large"}}}, {"param", std::string(8'000'000, 'x')}});
	ASSERT_TRUE(reply_arrives(reader, "large"));
	for (int i = 0; i < 3; i++) {
		const std::string name = "next " + std::to_string(i);
		const auto sent = std::chrono::steady_clock::now();
		reader.send_text(command_text(name));
		EXPECT_TRUE(reply_arrives(reader, name));
		// the server's promise; its hold limit is an eighth of it
		EXPECT_LT(std::chrono::steady_clock::now() - sent, 2s) << name;
	}
	// closed once it took nothing for the stall time, only then read
	EXPECT_TRUE(log.wait_for("WebsocketServer", severity_level::warning,
				 "Replies to " + silent_description() + " not read", 60s));
	EXPECT_EQ(silent.drain_until_close(60s), 1008);
}

// A reader held back because another client does not read its backlog is
// let go when every connection is closed, so it hears the reader's answer
// to the close at once rather than when the close handshake times out (5
// s), and the reader is closed with 1000 promptly. (The reader is held
// for as long as the test needs, and the other is never closed for not
// reading, however slow the machine.)
TEST_F(SlowClientTest, ClosingEveryConnectionLetsAClientHeldBackByAnotherCloseAtOnce)
{
	ASSERT_TRUE(WebsocketServerTestAccess::hold_and_stall(*server, std::chrono::hours(1), std::chrono::hours(1)));
	program.json_signal({{"meta", {{"command", "large"}}}, {"param", std::string(8'000'000, 'x')}});
	ASSERT_TRUE(reply_arrives(reader, "large"));
	reader.send_text(command_text("held"));
	ASSERT_TRUE(reply_arrives(reader, "held"));
	ASSERT_TRUE(e2e::waitUntil([&] { return WebsocketServerTestAccess::held_back(*server) == 1u; }, 30s));
	server->terminate_connections();
	// let go in the same step as the close, not by a later look at the
	// backlog (the queries run on the event loop after the close)
	EXPECT_EQ(WebsocketServerTestAccess::held_back(*server), 0u);
	EXPECT_EQ(reader.wait_closed(3s), 1000) << "the reader's close waited for the close handshake to time out";
}

// At most four clients at a time: a fifth handshake is refused with 503;
// once they left, clients are admitted again.
TEST_F(ServerTest, AtMostFourClientsAreAdmittedAtATime)
{
	start_server();
	std::vector<std::unique_ptr<WsTestClient>> clients;
	for (int i = 0; i < 4; ++i) {
		clients.push_back(std::make_unique<WsTestClient>());
		ASSERT_TRUE(clients.back()->connect("127.0.0.1", port())) << "client " << i;
	}
	SilentClient fifth;
	EXPECT_FALSE(fifth.open("127.0.0.1", port()));
	EXPECT_EQ(log.matching("WebsocketServer", severity_level::warning, "Connection refused: 4 clients").size(), 1u);
	ASSERT_TRUE(program.next_message()); // start websocket mode
	clients.clear();
	std::optional<nlohmann::json> stop = program.next_message();
	ASSERT_TRUE(stop);
	EXPECT_EQ((*stop)["meta"]["control"], "stop websocket mode");
	WsTestClient again;
	EXPECT_TRUE(again.connect("127.0.0.1", port()));
}

// Time, not rate: the program sends a 300 kB image every 20 ms from its
// image thread (15 MB/s, far more than any client here reads). A client
// that reads at 400 kB/s gets images at its own pace and holds no one back
// for long: another client's commands are each answered within 2 s
// (judged from before each was sent). The client that reads nothing gets
// an image only while its whole backlog (the server's and the kernel's) is
// within 9999 bytes: one or two at the most.
TEST_F(SlowClientTest, ImagesAtFullRateHoldNoCommandBackAndASilentClientGetsAtMostTwo)
{
	SKIP_WHERE_EMULATED();
	SilentClient paced;
	ASSERT_TRUE(paced.open("127.0.0.1", port()));
	std::atomic<bool> stop{false};
	std::atomic<std::size_t> paced_images{0};
	std::thread paced_reader([&] {
		while (!stop)
			if (std::optional<SilentClient::Frame> frame = paced.read_message(3s, 400'000))
				paced_images += frame->opcode == 0x2;
	});
	std::thread image_thread([&] {
		FakeImage image{pattern(300'000, 9)};
		for (auto next = std::chrono::steady_clock::now(); !stop; next += 20ms) {
			program.bmp_signal(image);
			std::this_thread::sleep_until(next + 20ms); // the camera's pace
		}
	});
	std::chrono::steady_clock::duration slowest{};
	bool all_answered = true;
	for (int i = 0; i < 20 && all_answered; i++) {
		const std::string name = "during images " + std::to_string(i);
		const auto before = std::chrono::steady_clock::now();
		reader.send_text(command_text(name));
		all_answered = reply_arrives(reader, name);
		slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
		std::this_thread::sleep_for(100ms); // a person at the configuration tool
	}
	stop = true;
	image_thread.join();
	paced_reader.join();

	std::size_t silent_images = 0;
	while (std::optional<SilentClient::Frame> frame = silent.read_frame(2s))
		silent_images += frame->opcode == 0x2;
	std::cout << "slowest command: " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
		  << " ms; images to the 400 kB/s reader: " << paced_images << ", to the silent one: " << silent_images
		  << '\n';
	EXPECT_TRUE(all_answered);
	EXPECT_LT(slowest, 2s);
	EXPECT_GE(paced_images, 1u);
	EXPECT_LE(silent_images, 2u);
}
