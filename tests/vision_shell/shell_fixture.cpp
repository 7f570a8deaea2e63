/*
 * Runs a WebsocketServer on a thread of its own and wires it to a fake program in both directions.
 * start_server attaches the program before the loop starts; stop_server ends the loop, joins the
 * thread and then destroys the server, and TearDown calls it for the test. The free functions
 * build commands and wait for replies, and admit uses them to bring clients and server to a known
 * state.
 */
#include "shell_fixture.h"

#include <iostream>

#include "undo_escape_table.h"

std::string pattern(std::size_t size, unsigned seed)
{
	std::string bytes(size, '\0');
	// Since 7 is odd, 256 bytes in a row all differ; with seed 3 they begin 3, 10, 17.
	for (std::size_t i = 0; i < size; i++)
		bytes[i] = static_cast<char>((i * 7 + seed) & 0xff);
	return bytes;
}

std::string command_text(const std::string& name)
{
	return nlohmann::json{{"meta", {{"command", name}}}}.dump();
}

std::string empty_objects_command(std::size_t objects)
{
	std::string text = R"({"meta":{"command":"get_state"},"param":[)";
	text.reserve(text.size() + 3 * objects + 2);
	for (std::size_t i = 0; i < objects; i++)
		text += i ? ",{}" : "{}";
	return text + "]}";
}

std::string loopback_description(unsigned short port)
{
	return "#connection{ip: 127.0.0.1 port: " + std::to_string(port) + "}";
}

bool reply_arrives(WsTestClient& client, const std::string& command)
{
	// The 30 seconds are for each message, not for the whole search.
	while (std::optional<ReceivedMessage> message = client.next(std::chrono::seconds(30))) {
		if (message->binary)
			continue;
		nlohmann::json reply = nlohmann::json::parse(undo_escape_table(message->payload));
		if (reply["meta"].value("command", "") == command)
			return true;
	}
	return false;
}

void ServerTest::SetUp()
{
	clear_runtime_environment();
}

void ServerTest::TearDown()
{
	stop_server();
	// What the server said tells most about a failure that shows only
	// on a loaded machine.
	if (HasFailure())
		for (const LoggedRecord& record : log.records())
			std::cerr << "log: " << record.channel << ": " << record.message << '\n';
}

void ServerTest::start_server(const Configuration& config)
{
	server = std::make_unique<WebsocketServer>(config);
	attach_program();
	loop = std::thread([this] { server->run(); });
}

void ServerTest::attach_program()
{
	server->connect_program([this](nlohmann::json& m) { program.json_interpreter(std::move(m)); },
				[this](std::string& d) { program.binary_interpreter(std::move(d)); });
	server->clear_stopping();
	// The callbacks hold a plain pointer, good only until stop_server destroys the server.
	WebsocketServer* s = server.get();
	program.connect_server([s](const nlohmann::json& r) { s->send_json(r); },
			       [s](FakeImage& image) { s->send_bmp(image); },
			       [s](FakeImage& image) { s->send_jpg(image); });
}

void ServerTest::admit(const std::vector<WsTestClient*>& clients)
{
	std::string name;
	for (std::size_t i = 0; i < clients.size(); i++) {
		name = "admit " + std::to_string(i);
		clients[i]->send_text(command_text(name));
		ASSERT_TRUE(reply_arrives(*clients[i], name));
		while (std::optional<nlohmann::json> message = program.next_message())
			if ((*message)["meta"].value("command", "") == name)
				break;
	}
	// The earlier clients read on to the last command's reply: with three, client 0 drops "admit
	// 1" and stops at "admit 2".
	for (std::size_t i = 0; i + 1 < clients.size(); i++)
		ASSERT_TRUE(reply_arrives(*clients[i], name));
}

void ServerTest::stop_server()
{
	if (!server)
		return;
	// run() must have returned before the server it uses is destroyed.
	server->halt();
	if (loop.joinable())
		loop.join();
	server.reset();
}
