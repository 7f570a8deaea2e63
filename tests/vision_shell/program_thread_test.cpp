// The program runs on a thread of the server's own: a call that takes long
// keeps no other client waiting, and the sender's next message waits for it.
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"

using nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// The program: "block" takes 2 s; every call says on which thread it ran.
class BlockingProgramTest : public ServerTest {
protected:
	void attach_blocking_program()
	{
		server->connect_program(
			[this](json& message) {
				program_thread = std::this_thread::get_id();
				if (message["meta"].value("command", "") == "block") {
					blocking.set_value();
					std::this_thread::sleep_for(2s); // the program's own work
				}
				program.json_interpreter(std::move(message));
			},
			[this](std::string& data) { program.binary_interpreter(std::move(data)); });
	}

	std::promise<void> blocking;
	std::atomic<std::thread::id> program_thread{};
};

} // namespace

// While one client's command keeps the program 2 s, another client's ping
// is answered and a newcomer's handshake goes through, each well within the
// 2 s (judged from before each was sent); the blocker's next command is
// answered only after its first.
TEST_F(BlockingProgramTest, AProgramCallThatBlocksDelaysNeitherPongsNorHandshakes)
{
	SKIP_WHERE_EMULATED();
	start_server();
	attach_blocking_program();
	WsTestClient blocker;
	ASSERT_TRUE(blocker.connect("127.0.0.1", port()));
	SilentClient pinger;
	ASSERT_TRUE(pinger.open("127.0.0.1", port()));
	admit({&blocker});

	blocker.send_text(command_text("block"));
	blocker.send_text(command_text("after"));
	ASSERT_EQ(blocking.get_future().wait_for(10s), std::future_status::ready);
	const clock_type::time_point call_began = clock_type::now();

	const clock_type::time_point ping_sent = clock_type::now();
	ASSERT_TRUE(pinger.send_control(0x9, "now"));
	std::optional<SilentClient::Frame> pong;
	while ((pong = pinger.read_frame(10s)) && !(pong->opcode == 0xA && pong->payload == "now")) {
	}
	const clock_type::duration pong_took = clock_type::now() - ping_sent;

	const clock_type::time_point knocked = clock_type::now();
	SilentClient newcomer;
	ASSERT_TRUE(newcomer.open("127.0.0.1", port()));
	const clock_type::duration handshake_took = clock_type::now() - knocked;
	const bool call_still_ran = clock_type::now() - call_began < 2s;

	ASSERT_TRUE(pong) << "no pong";
	EXPECT_LT(pong_took, 1s);
	EXPECT_LT(handshake_took, 1s);
	EXPECT_TRUE(call_still_ran) << "the machine was too slow to tell";
	EXPECT_TRUE(reply_arrives(blocker, "block"));
	EXPECT_TRUE(reply_arrives(blocker, "after"));
	EXPECT_NE(program_thread.load(), loop.get_id());
	EXPECT_NE(program_thread.load(), std::this_thread::get_id());
}

// A client's messages reach the program one at a time and in order, each
// only once the call for the one before returned: a slow program sees the
// messages of two clients, each client's in the order sent.
TEST_F(BlockingProgramTest, EachClientsMessagesReachTheProgramInOrder)
{
	start_server();
	std::atomic<int> running{0};
	std::atomic<int> most{0};
	server->connect_program(
		[&](json& message) {
			most = std::max(most.load(), ++running);
			std::this_thread::sleep_for(2ms); // the program's own work
			--running;
			program.json_interpreter(std::move(message));
		},
		[this](std::string& data) { program.binary_interpreter(std::move(data)); });
	WsTestClient a, b;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	ASSERT_TRUE(b.connect("127.0.0.1", port()));
	admit({&a, &b});
	for (int i = 0; i < 50; i++) {
		a.send_text(command_text("a" + std::to_string(i)));
		b.send_text(command_text("b" + std::to_string(i)));
	}
	int next_a = 0, next_b = 0;
	while (next_a < 50 || next_b < 50) {
		std::optional<json> message = program.next_message(30s);
		ASSERT_TRUE(message) << "a message was lost";
		const std::string name = (*message)["meta"].value("command", "");
		if (name.empty())
			continue; // a control
		if (name[0] == 'a')
			EXPECT_EQ(name, "a" + std::to_string(next_a++));
		else
			EXPECT_EQ(name, "b" + std::to_string(next_b++));
	}
	EXPECT_EQ(most.load(), 1);
}
