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

// A connection beyond those in their opening handshake is closed before
// anything of it is read; those go on, and once they ended new connections
// are taken again.
TEST_F(ServerTest, AConnectionBeyondTheHandshakeBoundIsClosedAtOnce)
{
	start_server();
	// The event loop waits while all connect, so that it takes them one
	// right after the other, long before a handshake's 5 s are up.
	std::promise<void> connected;
	std::shared_future<void> go = connected.get_future().share();
	WebsocketServerTestAccess::post(*server, [go] { go.wait_for(30s); });
	std::vector<std::unique_ptr<SilentClient>> handshaking;
	for (std::size_t i = 0; i < HandshakeGate::max_handshakes; i++) {
		handshaking.push_back(std::make_unique<SilentClient>());
		ASSERT_TRUE(handshaking.back()->connect("127.0.0.1", port()));
	}
	SilentClient beyond;
	ASSERT_TRUE(beyond.connect("127.0.0.1", port()));
	connected.set_value();

	EXPECT_EQ(status_of(beyond.request(SilentClient::opening_request("127.0.0.1", port()))), "no response");
	EXPECT_TRUE(log.wait_for("WebsocketServer", severity_level::warning,
				 "Connection refused: 16 opening handshakes in progress already."));
	EXPECT_EQ(status_of(handshaking.front()->request(SilentClient::opening_request("127.0.0.1", port()))),
		  "HTTP/1.1 101");

	handshaking.clear();
	EXPECT_TRUE(e2e::waitUntil(
		[&] {
			WsTestClient later;
			return later.connect("127.0.0.1", port());
		},
		10s));
}
