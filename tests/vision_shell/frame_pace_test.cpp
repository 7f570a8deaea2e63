// A message in the making is judged by what it adds: every frame counts
// against the client's frame pace, a message that adds nothing or comes in
// too many frames is closed, and an honest message in many frames is taken.
#include <chrono>
#include <optional>
#include <string>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// Reads frames until the server's close frame: its code and reason; none
// when the connection ends first or the time is up.
std::optional<std::pair<int, std::string>> close_frame(SilentClient& client, std::chrono::milliseconds timeout)
{
	const clock_type::time_point deadline = clock_type::now() + timeout;
	while (clock_type::now() < deadline) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
		std::optional<SilentClient::Frame> frame = client.read_frame(left);
		if (!frame)
			return std::nullopt;
		if (frame->opcode == 0x8 && frame->close_code())
			return std::make_pair(*frame->close_code(), frame->payload.substr(2));
	}
	return std::nullopt;
}

} // namespace

// A text message begun with an empty frame and followed by empty
// continuation frames as fast as the server takes them adds nothing: the
// sender is closed 1008 within 5 s of its first frame, however fast it
// sends, while another client's command is still answered meanwhile.
TEST_F(ServerTest, EmptyContinuationFramesAtFullSpeedAreClosedWithin5s)
{
	SKIP_WHERE_EMULATED();
	start_server();
	WsTestClient other;
	ASSERT_TRUE(other.connect("127.0.0.1", port()));
	SilentClient flooder;
	ASSERT_TRUE(flooder.open("127.0.0.1", port()));
	admit({&other});

	std::string empties;
	for (int i = 0; i < 1000; i++)
		empties += SilentClient::frame(0x0, false, "");
	const clock_type::time_point before = clock_type::now();
	ASSERT_TRUE(flooder.send_raw(SilentClient::frame(0x1, false, "")));
	flooder.start_sending(empties);
	other.send_text(command_text("meanwhile"));
	EXPECT_TRUE(reply_arrives(other, "meanwhile"));
	const std::optional<std::pair<int, std::string>> closed = close_frame(flooder, 10s);
	const clock_type::duration took = clock_type::now() - before;
	const std::size_t sent = flooder.stop_sending();
	ASSERT_TRUE(closed) << "not closed within 10 s";
	EXPECT_EQ(closed->first, 1008);
	// at the frame pace it passes 8192 frames about when 2 s have passed
	EXPECT_TRUE(closed->second == "Message adds nothing." || closed->second == "Message in too many frames.")
		<< closed->second;
	EXPECT_LT(took, 5s);
	EXPECT_GT(sent, 0u);
}

// A message begun and then left (its sender sends nothing more, or only
// pings) adds nothing: closed 1008 after 2 s, not before.
TEST_F(ServerTest, AMessageThatAddsNothingFor2sIsClosed)
{
	SKIP_WHERE_EMULATED();
	start_server();
	SilentClient sender;
	ASSERT_TRUE(sender.open("127.0.0.1", port()));
	const clock_type::time_point before = clock_type::now();
	ASSERT_TRUE(sender.send_raw(SilentClient::frame(0x2, false, "begun")));
	ASSERT_TRUE(sender.send_control(0x9, "still here"));
	const std::optional<std::pair<int, std::string>> closed = close_frame(sender, 10s);
	const clock_type::time_point after = clock_type::now();
	ASSERT_TRUE(closed) << "not closed within 10 s";
	EXPECT_EQ(closed->first, 1008);
	EXPECT_EQ(closed->second, "Message adds nothing.");
	EXPECT_GE(after - before, WebsocketServer::idle_message_limit);
	EXPECT_LT(after - before, 5s);
}

// A binary message in frames of 1 KiB: in 100 of them it is taken whole; in
// more than 8192 it is closed 1008 once the 8193rd comes.
struct FramedMessage {
	const char* name;
	std::size_t frames;
	bool taken;
};

class FramedMessageTest : public ServerTest, public ::testing::WithParamInterface<FramedMessage> {};

TEST_P(FramedMessageTest, IsTakenOrClosedByItsNumberOfFrames)
{
	SKIP_WHERE_EMULATED();
	start_server();
	SilentClient sender;
	ASSERT_TRUE(sender.open("127.0.0.1", port()));
	const std::string part = pattern(GetParam().taken ? 1024 : 16, 3);
	std::string frames;
	for (std::size_t i = 0; i < GetParam().frames; i++)
		frames += SilentClient::frame(i == 0 ? 0x2 : 0x0, GetParam().taken && i + 1 == GetParam().frames, part);
	ASSERT_TRUE(sender.send_raw(frames, 30s));
	if (GetParam().taken) {
		std::optional<std::string> binary = program.next_binary(30s);
		ASSERT_TRUE(binary);
		EXPECT_EQ(binary->size(), GetParam().frames * part.size());
		EXPECT_EQ(*binary, [&] {
			std::string whole;
			for (std::size_t i = 0; i < GetParam().frames; i++)
				whole += part;
			return whole;
		}());
		return;
	}
	const std::optional<std::pair<int, std::string>> closed = close_frame(sender, 30s);
	ASSERT_TRUE(closed);
	EXPECT_EQ(closed->first, 1008);
	EXPECT_EQ(closed->second, "Message in too many frames.");
	EXPECT_FALSE(program.next_binary(0ms));
}

INSTANTIATE_TEST_SUITE_P(Frames, FramedMessageTest,
			 ::testing::Values(FramedMessage{"honest100", 100, true},
					   FramedMessage{"at8192", WebsocketServer::max_message_frames, true},
					   FramedMessage{"over8192", WebsocketServer::max_message_frames + 1, false}),
			 [](const auto& info) { return std::string(info.param.name); });

// Frames cost the sender its pace: a message of 6000 one-byte frames sent
// at once is taken no faster than the frame pace allows, and whole.
TEST_F(ServerTest, FramesBeyondTheBurstAreTakenAtTheFramePace)
{
	SKIP_WHERE_EMULATED();
	start_server();
	WsTestClient client;
	ASSERT_TRUE(client.connect("127.0.0.1", port()));
	admit({&client});
	// one message of 6000 frames: 2000 in the burst, the next 4000 at
	// 2000 a second
	const std::size_t frames = 6000;
	SilentClient sender;
	ASSERT_TRUE(sender.open("127.0.0.1", port()));
	std::string message;
	for (std::size_t i = 0; i < frames; i++)
		message += SilentClient::frame(i == 0 ? 0x2 : 0x0, i + 1 == frames, "y");
	const clock_type::time_point before = clock_type::now();
	ASSERT_TRUE(sender.send_raw(message, 30s));
	std::optional<std::string> binary = program.next_binary(30s);
	const clock_type::duration took = clock_type::now() - before;
	ASSERT_TRUE(binary);
	EXPECT_EQ(*binary, std::string(frames, 'y'));
	// (frames - burst) / pace = 2 s, less the last read's frames (a read
	// of 16 KiB holds up to 2340 of them), taken at once when let go
	EXPECT_GE(took, 800ms);
}
