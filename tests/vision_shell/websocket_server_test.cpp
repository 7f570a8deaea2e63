// The websocket server over loopback, driven by real websocket clients.
#include <numeric>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "undo_escape_table.h"
#include "websocket_messages.h"
#include "ws_test_client.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const json stop_message = {{"meta", {{"control", "stop websocket mode"}}}};

json start_message(bool offline)
{
	return {{"meta", {{"control", "start websocket mode"}, {"offline", offline}}}};
}

json command(const std::string& name)
{
	return {{"meta", {{"command", name}}}};
}

json control(const json& value)
{
	return {{"meta", {{"control", value}}}};
}

json reply_of(const std::optional<ReceivedMessage>& message)
{
	if (!message || message->binary)
		return json();
	return json::parse(undo_escape_table(message->payload));
}

} // namespace

TEST_F(ServerTest, StartMessageOnceForTwoClientsAndStopAfterTheLastLeaves)
{
	start_server(test_configuration({"--vp.offline=true"}));
	WsTestClient a, b;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	EXPECT_EQ(program.next_message(), start_message(true));
	ASSERT_TRUE(b.connect("127.0.0.1", port()));
	admit({&a, &b});
	a.close();
	b.send_text(command("get_state").dump());
	EXPECT_EQ(program.next_message(), command("get_state"));
	b.close();
	EXPECT_EQ(program.next_message(), stop_message);
	// the program hears the server's messages in order: a second stop (or
	// anything else) would come before the start for the next client
	WsTestClient c;
	ASSERT_TRUE(c.connect("127.0.0.1", port()));
	EXPECT_EQ(program.next_message(), start_message(true)) << "a message after the stop";
}

class CloseControlTest : public ServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CloseControlTest, ClosesEverySessionWith1000AndRefusesHandshakesUntilReattached)
{
	start_server();
	WsTestClient a, b;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	ASSERT_TRUE(b.connect("127.0.0.1", port()));
	EXPECT_EQ(program.next_message(), start_message(false));
	admit({&a, &b});

	a.send_text(control(GetParam()).dump());
	for (WsTestClient* client : {&a, &b}) {
		EXPECT_EQ(client->wait_closed(), 1000);
		EXPECT_EQ(client->close_reason(), "Terminating connection.");
	}
	WsTestClient late;
	EXPECT_FALSE(late.connect("127.0.0.1", port()));

	attach_program(); // as the next start of the runtime does
	WsTestClient again;
	EXPECT_TRUE(again.connect("127.0.0.1", port()));
	// Neither the control nor a stop message reached the program: it hears
	// the server's messages in order, and the next is the new start.
	EXPECT_EQ(program.next_message(), start_message(false));
}

INSTANTIATE_TEST_SUITE_P(Controls, CloseControlTest, ::testing::Values("shutdown", "requestClose"));

TEST_F(ServerTest, OtherControlsFromClientsAreDropped)
{
	start_server();
	WsTestClient a;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	EXPECT_EQ(program.next_message(), start_message(false));

	for (const json& value : {json("start websocket mode"), json("stop websocket mode"), json("reboot"), json(42),
				  json(nullptr), json::object()})
		a.send_text(control(value).dump());
	a.send_text(command("get_state").dump());

	EXPECT_EQ(program.next_message(), command("get_state"));
	EXPECT_EQ(reply_of(a.next()), (json{{"meta", {{"active", 0}, {"command", "get_state"}}}}));
	// nothing else comes for the controls: the client hears in order, and
	// the next thing it hears is the reply to its next command
	a.send_text(command("get_version").dump());
	EXPECT_EQ(reply_of(a.next()), (json{{"meta", {{"active", 0}, {"command", "get_version"}}}}));
}

TEST_F(ServerTest, UnparseableTextIsAnsweredWith77733ToTheSenderOnlyAndTheServerLives)
{
	start_server();
	WsTestClient sender, other;
	ASSERT_TRUE(sender.connect("127.0.0.1", port()));
	ASSERT_TRUE(other.connect("127.0.0.1", port()));
	EXPECT_EQ(program.next_message(), start_message(false));
	admit({&sender, &other});

	const std::vector<std::pair<const char*, std::string>> cases = {
		{"open brace", "{"},
		{"character cut in the parser's text", "tru\xc3\xa9"},
		{"number beyond a double", "1e999"},
	};
	for (const auto& [name, text] : cases) {
		SCOPED_TRACE(name);
		sender.send_text(text);
		std::optional<ReceivedMessage> reply = sender.next();
		ASSERT_TRUE(reply);
		ASSERT_FALSE(reply->binary);
		json value = json::parse(reply->payload); // valid UTF-8, not escaped
		EXPECT_EQ(value["meta"]["error"], 1);
		EXPECT_EQ(value["meta"]["errorId"], 77733);
		EXPECT_FALSE(value["meta"]["errorString"].get<std::string>().empty());
		EXPECT_EQ(value["meta"].size(), 3u);
	}

	sender.send_text(command("get_state").dump());
	EXPECT_EQ(program.next_message(), command("get_state"));
	// The other client's first message is the command's reply.
	EXPECT_EQ(reply_of(other.next())["meta"]["command"], "get_state");
	stop_server(); // sums up the lines withheld (one address's share is 2)
	EXPECT_EQ(log.said("parse error on input ", "parse error on input"), cases.size());
}

// JSON nested deeper than 512 levels, or whose value would take more heap
// than its length allows, is parsed no further: its sender alone is told
// which bound it passed, one warning line names it, the program sees
// nothing of it. Each text is the lightest past its bound, so that a slow
// (emulated) server answers pings meanwhile: 140000 empty objects, 420 kB,
// take more than twenty times that once their array's buffer doubles
// past 131072 places, in a 64-bit build. A 32-bit one takes less per
// value, and only texts of megabytes pass its bound there
// (bounded_json_test tries the reckoning everywhere).
TEST_F(ServerTest, MessagesPastTheDepthOrValueBoundAreRefusedToTheSenderOnly)
{
	start_server();
	WsTestClient sender, other;
	ASSERT_TRUE(sender.connect("127.0.0.1", port()));
	ASSERT_TRUE(other.connect("127.0.0.1", port()));
	EXPECT_EQ(program.next_message(), start_message(false));
	admit({&sender, &other});

	const std::string param = R"({"meta":{"command":"get_state"},"param":)";
	std::vector<std::pair<std::string, std::string>> cases = {
		{param + std::string(600, '[') + std::string(600, ']') + "}", "nesting deeper than 512 levels"},
	};
	if (sizeof(void*) >= 8) {
		const std::string objects = empty_objects_command(140000);
		cases.emplace_back(objects, "value would take more than " +
						    std::to_string(message_value_bytes_allowed(objects.size())) + " bytes");
	}
	for (const auto& [text, reason] : cases) {
		SCOPED_TRACE(reason);
		sender.send_text(text);
		std::optional<ReceivedMessage> reply = sender.next(30s);
		ASSERT_TRUE(reply);
		ASSERT_FALSE(reply->binary);
		EXPECT_EQ(json::parse(reply->payload), // not escaped
			  (json{{"meta", {{"error", 1}, {"errorId", 77733}, {"errorString", "message refused: " + reason}}}}));
		const std::vector<LoggedRecord> lines =
			log.matching("WebsocketServer", severity_level::warning, " refused, " + reason + ": ");
		ASSERT_EQ(lines.size(), 1u);
		EXPECT_NE(lines[0].message.find(text.substr(0, 100)), std::string::npos);
	}

	sender.send_text(command("execute").dump());
	EXPECT_EQ(program.next_message(), command("execute"));
	EXPECT_EQ(reply_of(other.next())["meta"]["command"], "execute") << "nothing before it";
	EXPECT_TRUE(log.matching("WebsocketServer", severity_level::warning, "parse error").empty());
}

TEST_F(ServerTest, ParseErrorLogLineHoldsABoundedPartOfTheText)
{
	start_server();
	WsTestClient a;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	std::string text = "{" + std::string(100000, 'x');
	a.send_text(text);
	ASSERT_TRUE(a.next());
	std::vector<LoggedRecord> lines =
		log.matching("WebsocketServer", severity_level::warning, "parse error on input ");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].message, "parse error on input " + text.substr(0, 256) + " ... [100001 bytes]");
}

TEST_F(ServerTest, RepliesGoToEveryClientThroughTheEscapeTable)
{
	start_server();
	WsTestClient a, b;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	ASSERT_TRUE(b.connect("127.0.0.1", port()));
	admit({&a, &b});
	json reply = {{"meta", {{"command", "document"}}},
		      {"param", {{"path", "C:\\VP\\\"1\""}, {"text", "line\nnext\ttab"}, {"bytes", "\xc3"}}}};
	// Emitted outside the event loop, as the image thread does.
	program.json_signal(reply);

	const std::string expected =
		R"({"meta":{"command":"document"},"param":{"bytes":")"
		"\xef\xbf\xbd"
		R"(","path":"C:\\\\VP\\\\\\"1\\"","text":"line\\nnext\\ttab"}})";
	json undone = reply;
	undone["param"]["bytes"] = "\xef\xbf\xbd";
	for (WsTestClient* client : {&a, &b}) {
		std::optional<ReceivedMessage> message = client->next();
		ASSERT_TRUE(message);
		EXPECT_FALSE(message->binary);
		EXPECT_EQ(message->payload, expected);
		EXPECT_EQ(reply_of(message), undone);
	}
}

TEST_F(ServerTest, BinaryMessagesUpTo32000000BytesReachTheProgramByteExact)
{
	start_server();
	// The test client masks the whole message before it sends a byte, and
	// answers no ping meanwhile: under an emulator that takes longer than
	// the pong time-out.
	ASSERT_TRUE(WebsocketServerTestAccess::ping_every(*server, std::chrono::hours(1)));
	WsTestClient a;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	std::string every_byte(256, '\0');
	std::iota(every_byte.begin(), every_byte.end(), 0);
	a.send_binary(every_byte);
	EXPECT_EQ(program.next_binary(), every_byte);

	std::string largest = pattern(32000000, 3);
	a.send_binary(largest);
	std::optional<std::string> received = program.next_binary(60s);
	ASSERT_TRUE(received);
	EXPECT_EQ(received->size(), largest.size());
	EXPECT_TRUE(*received == largest);
}

TEST_F(ServerTest, ListensOnTheAddressNamedByTheEnvironmentOnly)
{
	setenv("LH_CONFIG", "/nonexistent/lumenhost.config", 1);
	setenv("LH_WS_ADDR", "127.0.0.2", 1);
	setenv("LH_WS_PORT", "0", 1);
	start_server(Configuration(Configuration::parse_and_apply(0, nullptr)));
	EXPECT_EQ(server->local_endpoint().address().to_string(), "127.0.0.2");
	WsTestClient elsewhere, bound;
	EXPECT_FALSE(elsewhere.connect("127.0.0.1", port()));
	EXPECT_TRUE(bound.connect("127.0.0.2", port()));
}

TEST_F(ServerTest, WildcardAddressesListenOnBothFamiliesUnlessV4only)
{
	if (!ipv6_available())
		GTEST_SKIP() << "no IPv6 on this machine";
	struct Case {
		std::vector<std::string> options;
		bool v4, v6;
	};
	const Case cases[] = {
		{{"--websocket.address=0.0.0.0"}, true, true},
		{{"--websocket.address=::"}, true, true},
		{{"--websocket.address=0.0.0.0", "--websocket.ipv6only=true"}, true, true},
		{{"--websocket.address=0.0.0.0", "--websocket.ipv4only=true"}, true, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.options.back());
		start_server(test_configuration(c.options));
		WsTestClient v4, v6;
		EXPECT_EQ(v4.connect("127.0.0.1", port()), c.v4);
		EXPECT_EQ(v6.connect("::1", port()), c.v6);
		v4.close();
		v6.close();
		stop_server();
	}
}

TEST_F(ServerTest, BothExclusiveFamiliesRefuseToBuildTheServer)
{
	try {
		WebsocketServer server(
			test_configuration({"--websocket.ipv4only=true", "--websocket.ipv6only=true"}));
		FAIL() << "built";
	} catch (const std::logic_error& e) {
		EXPECT_STREQ(e.what(), "Cannot configure both exclusive IPv4 and IPv6 use!");
	}
}

TEST_F(ServerTest, AServerThatCannotListenAdmitsNoOneAndItsLoopEnds)
{
	start_server();
	const std::string taken = "--websocket.port=" + std::to_string(port());
	const std::vector<std::vector<std::string>> cases = {
		{taken},
		{"--websocket.address=camera.local"},
		{"--websocket.address=::1", "--websocket.ipv4only=true"},
		{"--websocket.address=127.0.0.1", "--websocket.ipv6only=true"},
	};
	for (const auto& options : cases) {
		SCOPED_TRACE(options.back());
		LogCapture fatal_log;
		WebsocketServer failed(test_configuration(options));
		EXPECT_EQ(failed.local_endpoint().port(), 0);
		EXPECT_EQ(fatal_log.matching("WebsocketServer", severity_level::fatal, "Start listening failed: ").size(),
			  1u);
		failed.run(); // nothing to wait for: returns at once
	}
}

TEST_F(ServerTest, SelectsTheFirstSubprotocolTheClientRequests)
{
	start_server();
	WsTestClient asking({"lumen.v2", "lumen.v1"}), plain;
	ASSERT_TRUE(asking.connect("127.0.0.1", port()));
	EXPECT_EQ(asking.subprotocol(), "lumen.v2");
	ASSERT_TRUE(plain.connect("127.0.0.1", port()));
	EXPECT_EQ(plain.subprotocol(), "");
}

TEST_F(ServerTest, HandshakesAreRefusedWhileNoProgramIsAttached)
{
	server = std::make_unique<WebsocketServer>(test_configuration());
	loop = std::thread([this] { server->run(); });
	WsTestClient early;
	EXPECT_FALSE(early.connect("127.0.0.1", port()));
	attach_program();
	WsTestClient attached;
	EXPECT_TRUE(attached.connect("127.0.0.1", port()));
}

TEST_F(ServerTest, AnExceptionThatLeavesTheEventLoopIsLoggedAndTheLoopGoesOn)
{
	start_server();
	WebsocketServerTestAccess::post(*server, [] { throw std::runtime_error("handler broke"); });
	EXPECT_TRUE(log.wait_for("WebsocketServer", severity_level::fatal, "Server.run failed: handler broke"));
	WsTestClient a;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	a.send_text(command("get_state").dump());
	EXPECT_EQ(reply_of(a.next())["meta"]["command"], "get_state");
}

TEST_F(ServerTest, AProgramThatThrowsOnAMessageLeavesTheServerRunning)
{
	start_server();
	server->connect_program([](json) { throw std::runtime_error("interpreter broke"); },
				[](std::string) { throw 42; });
	WsTestClient a;
	ASSERT_TRUE(a.connect("127.0.0.1", port()));
	a.send_text(command("get_state").dump());
	a.send_binary("data");
	EXPECT_TRUE(log.wait_for("WebsocketServer", severity_level::error, "interpreter broke"));
	attach_program();
	a.send_text(command("get_state").dump());
	EXPECT_EQ(program.next_message(), command("get_state"));
}
