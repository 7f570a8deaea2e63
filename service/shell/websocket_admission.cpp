// Who gets to open a connection: a bounded number of opening handshakes at
// a time, the rest waiting in the kernel's listen backlog, and room made
// for them by cutting handshakes that proved nothing. All of it runs on the
// event loop.
#include "websocket_server.h"

using tcp = boost::asio::ip::tcp;
using websocketpp::lib::error_code;

// Asked before each accept.
bool WebsocketServer::accepts_more()
{
	if (handshakes_.has_room())
		return true;
	make_room_when_someone_waits();
	return false;
}

// A new TCP connection, before anything is read from it.
void WebsocketServer::on_accepted(handle connection)
{
	try {
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection);
		WebsocketClient& client = clients_[connection];
		client.description = describe_connection(connection, client.address);
		client.message_tokens = pace_burst;
		client.frame_tokens = frame_burst;
		client.tokens_at = std::chrono::steady_clock::now();
		peer->observe_reads(
			[this, connection](const char* bytes, std::size_t size) { after_read(connection, bytes, size); });
		if (handshakes_.enter(connection))
			return;
		// Only accepted while there is room; a connection past the bound all
		// the same is ended: its first read ends, and the connection with it.
		log_attempt("Connection refused: " + std::to_string(handshakes_.in_progress()) +
			    " opening handshakes in progress already.");
		boost::system::error_code ec;
		peer->get_raw_socket().shutdown(tcp::socket::shutdown_both, ec);
	} catch (const std::exception& e) {
		if (may_log("Admitting a connection failed"))
			SHELL_LOG(logger_, error) << "Admitting a connection failed: " << e.what();
	}
}

// The handshake opened the connection, or failed: room for the next one.
void WebsocketServer::handshake_over(handle connection)
{
	handshakes_.leave(connection);
	server_.resume_accepting();
}

// While accepting waits for room: once a connection waits in the backlog,
// the handshakes that proved nothing are cut.
void WebsocketServer::make_room_when_someone_waits()
{
	if (awaiting_newcomer_)
		return;
	awaiting_newcomer_ = true;
	server_.when_someone_waits([this] {
		awaiting_newcomer_ = false;
		cut_unproven_handshakes();
	});
}

// Cuts every handshake older than unproven_handshake whose opening request
// has not been read whole and does not wait unread (the server, not the
// peer, would then be behind). When none is that old yet, looks again when
// the oldest will be.
void WebsocketServer::cut_unproven_handshakes()
{
	if (!server_.accepting_paused())
		return;
	const auto now = std::chrono::steady_clock::now();
	std::size_t cut = 0;
	for (const HandshakeGate::handle& connection : handshakes_.unproven_since(now - unproven_handshake)) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec)
			continue;
		boost::system::error_code unread_ec;
		if (peer->get_raw_socket().available(unread_ec) > 0 && !unread_ec)
			continue;
		handshakes_.prove(connection); // cut once
		boost::system::error_code shutdown_ec;
		peer->get_raw_socket().shutdown(tcp::socket::shutdown_both, shutdown_ec);
		++cut;
	}
	if (cut > 0) {
		log_attempt("Opening handshakes cut to make room: " + std::to_string(cut) +
			    " had not sent their request within " + std::to_string(unproven_handshake.count()) +
			    " ms.");
		return; // their ends make room; accepting resumes then
	}
	const std::optional<HandshakeGate::clock::time_point> oldest = handshakes_.oldest_unproven();
	if (!oldest)
		return; // every one proved something: they end within their time-out
	arm(handshake_timer_, *oldest + unproven_handshake - now, [this] { cut_unproven_handshakes(); });
}
