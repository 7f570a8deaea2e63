// What a connecting client can make the server hold before it counts
// against the clients' slots: no body of an opening request, header lines
// up to a bound, and only so many connections in their opening handshake.
#include <future>
#include <memory>
#include <vector>

#include "server_test_access.h"
#include "shell_fixture.h"
#include "silent_client.h"
#include "wait_until.h"
#include "ws_test_client.h"

using namespace std::chrono_literals;

namespace {

std::string status_of(const std::optional<std::string>& response)
{
	return response ? response->substr(0, 12) : "no response";
}

} // namespace

// Each request is answered once its headers are in, the client having
// sent no byte of a body: the server reads none.
TEST_F(ServerTest, OpeningRequestsThatAnnounceABodyAreRefusedBeforeItIsRead)
{
	start_server();
	struct Case {
		const char* name;
		std::string headers;
		const char* status;
	};
	const Case cases[] = {
		{"a body of 31 MB", "Content-Length: 31000000\r\n", "HTTP/1.1 413"},
		{"a body of one byte", "Content-Length: 1\r\n", "HTTP/1.1 413"},
		{"a chunked body", "Transfer-Encoding: chunked\r\n", "HTTP/1.1 413"},
		// whole in one read of the server's, so that it answers with
		// nothing of the request left unread
		{"header lines over 16000 bytes", "X-Filler: " + std::string(16000, 'x') + "\r\n", "HTTP/1.1 431"},
		{"no body", "Content-Length: 0\r\n", "HTTP/1.1 101"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		SilentClient client;
		ASSERT_TRUE(client.connect("127.0.0.1", port()));
		EXPECT_EQ(status_of(client.request(SilentClient::opening_request("127.0.0.1", port(), c.headers))),
			  c.status);
	}
}

// Twice as many as there are slots, all announcing 31 MB bodies at once:
// each is refused without its body, and none keeps a slot.
TEST_F(ServerTest, EightOpeningRequestsAnnouncingBodiesAreRefusedAndTakeNoSlot)
{
	start_server();
	const std::string request =
		SilentClient::opening_request("127.0.0.1", port(), "Content-Length: 31000000\r\n");
	std::vector<std::unique_ptr<SilentClient>> clients;
	for (int i = 0; i < 8; i++) {
		clients.push_back(std::make_unique<SilentClient>());
		ASSERT_TRUE(clients.back()->connect("127.0.0.1", port()));
		ASSERT_TRUE(clients.back()->send_request(request));
	}
	for (auto& client : clients)
		EXPECT_EQ(status_of(client->read_response()), "HTTP/1.1 413");
	WsTestClient a, b, c, d;
	for (WsTestClient* client : {&a, &b, &c, &d})
		EXPECT_TRUE(client->connect("127.0.0.1", port()));
}

// While 16 connections are in their opening handshake the server accepts
// no more: a newcomer waits in the listen backlog. Those 16 never sent a
// byte of their request, so once someone waits the oldest of them are cut,
// and the newcomer gets in, well within 5 s of its connect; so does one
// after it.
TEST_F(ServerTest, HandshakesThatProveNothingAreCutForANewcomerWaitingBeyondTheBound)
{
	start_server();
	std::vector<std::unique_ptr<SilentClient>> handshaking;
	for (std::size_t i = 0; i < HandshakeGate::max_handshakes; i++) {
		handshaking.push_back(std::make_unique<SilentClient>());
		ASSERT_TRUE(handshaking.back()->connect("127.0.0.1", port()));
	}
	ASSERT_TRUE(e2e::waitUntil(
		[&] { return WebsocketServerTestAccess::handshakes(*server) == HandshakeGate::max_handshakes; }, 30s));

	const auto connecting = std::chrono::steady_clock::now();
	SilentClient newcomer;
	ASSERT_TRUE(newcomer.connect("127.0.0.1", port()));
	EXPECT_EQ(status_of(newcomer.request(SilentClient::opening_request("127.0.0.1", port()), 30s)),
		  "HTTP/1.1 101");
	EXPECT_LT(std::chrono::steady_clock::now() - connecting, 5s);
	EXPECT_EQ(status_of(handshaking.front()->request(SilentClient::opening_request("127.0.0.1", port()))),
		  "no response")
		<< "the oldest was cut";
	EXPECT_TRUE(log.wait_for("WebsocketServer", severity_level::warning, "Opening handshakes cut to make room"));
	WsTestClient later;
	EXPECT_TRUE(later.connect("127.0.0.1", port()));
}
