#include "shell_fixture.h"

#include <cstdlib>
#include <map>

#include <boost/asio.hpp>

#include "undo_escape_table.h"

void clear_runtime_environment()
{
	for (const char* name : {"LH_CONFIG", "LH_DEBUG", "LH_VERBOSE", "LH_OFFLINE", "LH_VP_DIR", "ZQ_VF_DIR",
				 "LH_WS_ADDR", "LH_WS_PORT", "LH_WS_V4", "LH_WS_V6", "LH_LOG", "LH_HALCON_DBG",
				 "LH_HALCON_DBG_PORT", "LH_HALCON_DBG_PASSWD"})
		unsetenv(name);
}

bool ipv6_available()
{
	boost::asio::io_context io;
	boost::asio::ip::tcp::acceptor acceptor(io);
	boost::system::error_code ec;
	acceptor.open(boost::asio::ip::tcp::v6(), ec);
	if (!ec)
		acceptor.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
	return !ec;
}

Configuration test_configuration(const std::vector<std::string>& options)
{
	std::map<std::string, std::string> given = {
		{"--config_file", "/nonexistent/lumenhost.config"},
		{"--websocket.address", "127.0.0.1"},
		{"--websocket.port", "0"},
	};
	for (const std::string& option : options) {
		std::size_t equals = option.find('=');
		given[option.substr(0, equals)] = option.substr(equals + 1);
	}
	std::vector<std::string> args = {"shell_test"};
	for (const auto& [name, value] : given)
		args.push_back(name + "=" + value);
	std::vector<char*> argv;
	for (std::string& arg : args)
		argv.push_back(arg.data());
	return Configuration(Configuration::parse_and_apply(static_cast<int>(argv.size()), argv.data()));
}

std::string pattern(std::size_t size, unsigned seed)
{
	std::string bytes(size, '\0');
	for (std::size_t i = 0; i < size; i++)
		bytes[i] = static_cast<char>((i * 7 + seed) & 0xff);
	return bytes;
}

bool reply_arrives(WsTestClient& client, const std::string& command)
{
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
}

void ServerTest::start_server(const Configuration& config)
{
	server = std::make_unique<WebsocketServer>(config);
	attach_program();
	loop = std::thread([this] { server->run(); });
}

void ServerTest::attach_program()
{
	server->connect_program([this](nlohmann::json m) { program.json_interpreter(std::move(m)); },
				[this](std::string d) { program.binary_interpreter(std::move(d)); });
	server->clear_stopping();
	WebsocketServer* s = server.get();
	program.connect_server([s](nlohmann::json r) { s->send_json(std::move(r)); },
			       [s](FakeImage& image) { s->send_bmp(image); },
			       [s](FakeImage& image) { s->send_jpg(image); });
}

void ServerTest::admit(const std::vector<WsTestClient*>& clients)
{
	std::string name;
	for (std::size_t i = 0; i < clients.size(); i++) {
		name = "admit " + std::to_string(i);
		clients[i]->send_text(nlohmann::json{{"meta", {{"command", name}}}}.dump());
		ASSERT_TRUE(reply_arrives(*clients[i], name));
		while (std::optional<nlohmann::json> message = program.next_message())
			if ((*message)["meta"].value("command", "") == name)
				break;
	}
	for (std::size_t i = 0; i + 1 < clients.size(); i++)
		ASSERT_TRUE(reply_arrives(*clients[i], name));
}

void ServerTest::stop_server()
{
	if (!server)
		return;
	server->halt();
	if (loop.joinable())
		loop.join();
	server.reset();
}
