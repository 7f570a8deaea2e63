// One client's long text message and the other clients: the server parses
// it on a thread of its own, so the others' messages are taken and answered
// while it is parsed.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "shell_fixture.h"
#include "ws_test_client.h"

using nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// One client sends the slowest shape there is to parse: a number of
// millions of digits (refused, too large for a double, after a parse of
// some tenths of a second, seconds under the sanitizers). Another keeps
// one command in flight meanwhile: its commands are answered while the
// long one is parsed, each within the server's promise of 2 s, and the long
// one's answer comes only after several of them. (A server that parsed it
// on its event loop would answer the other's first command after it.)
TEST_F(ServerTest, AnotherClientsCommandsAreAnsweredWhileALongMessageIsParsed)
{
	start_server();
	WsTestClient sender, other;
	ASSERT_TRUE(sender.connect("127.0.0.1", port()));
	ASSERT_TRUE(other.connect("127.0.0.1", port()));
	admit({&sender, &other});

	const std::string head = R"({"meta":{"command":"get_state"},"param":)";
	sender.send_text(head + std::string(max_text_message - head.size() - 1, '7') + "}");
	std::size_t answered_before = 0;
	clock_type::duration slowest{};
	std::optional<ReceivedMessage> refusal;
	for (int tick = 0; !refusal; tick++) {
		const std::string name = "tick " + std::to_string(tick);
		const clock_type::time_point sent = clock_type::now();
		other.send_text(command_text(name));
		ASSERT_TRUE(reply_arrives(other, name));
		slowest = std::max(slowest, clock_type::now() - sent);
		// every reply goes to every client: the sender gets the ticks' too
		while (std::optional<ReceivedMessage> message = sender.next(0ms))
			if (!message->binary && json::parse(message->payload)["meta"].contains("errorId"))
				refusal = message;
		answered_before += !refusal;
		ASSERT_LT(tick, 10000) << "the long message was never answered";
	}
	std::cout << answered_before << " commands answered while the long one was parsed, the slowest in "
		  << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms\n";
	EXPECT_GE(answered_before, 2u);
	EXPECT_LT(slowest, 2s);
	EXPECT_EQ(json::parse(refusal->payload)["meta"]["errorId"], 77733);
}
