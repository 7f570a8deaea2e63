// One client's large text message and the other clients: the server parses
// on the thread that serves everyone, so the parse must take no longer than
// reading the message does.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "shell_fixture.h"
#include "undo_escape_table.h"
#include "ws_test_client.h"

using nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

std::string command_of(const ReceivedMessage& message)
{
	if (message.binary)
		return "";
	return json::parse(undo_escape_table(message.payload))["meta"].value("command", "");
}

} // namespace

// One client sends some 1 MB of empty objects; another keeps one command in
// flight until it sees the reply to the large one (the program answers
// every command to every client). None of its commands waits 20 s: the
// parse takes a second or two even under the sanitizers, where one that
// looked through the parent array after every object took many minutes.
TEST_F(ServerTest, AnotherClientsRepliesWaitOnlyForALinearParseOfALargeMessage)
{
#ifdef ZOQ_EMULATED
	GTEST_SKIP() << "paced for native speed: under the emulator a linear parse of the message alone may take "
			"much of the 20 s";
#endif
	start_server();
	WsTestClient sender, other;
	ASSERT_TRUE(sender.connect("127.0.0.1", port()));
	ASSERT_TRUE(other.connect("127.0.0.1", port()));
	admit({&sender, &other});

	const std::size_t objects = 350000;
	sender.send_text(empty_objects_command(objects));
	bool large_answered = false;
	for (int tick = 0; !large_answered; tick++) {
		const std::string name = "tick " + std::to_string(tick);
		other.send_text(command_text(name));
		const auto deadline = clock_type::now() + 20s;
		for (std::string answered; answered != name;) {
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
			std::optional<ReceivedMessage> message = other.next(std::max(left, 0ms));
			ASSERT_TRUE(message) << "no reply to \"" << name << "\" within 20 s";
			answered = command_of(*message);
			large_answered = large_answered || answered == "get_state";
		}
	}

	// The program got the large message whole.
	std::optional<json> message;
	while ((message = program.next_message()) && (*message)["meta"].value("command", "") != "get_state") {
	}
	ASSERT_TRUE(message);
	EXPECT_EQ((*message)["param"].size(), objects);
}
