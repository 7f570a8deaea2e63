// What a message in the making adds: every frame a client sends counted
// as its bytes are read (FrameMeter) against its frame pace, a message in
// too many frames or adding nothing closed, and what messages in the
// making hold bounded by the upload share and the one turn beyond it. All
// of it runs on the event loop.
#include "websocket_server.h"

#include <boost/asio/post.hpp>

using websocketpp::lib::error_code;

namespace {

// How often messages in the making are looked at for what they add.
constexpr std::chrono::milliseconds watch_period{250};

bool same(const WebsocketServer::handle& a, const WebsocketServer::handle& b)
{
	return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

// With the bytes of each read, before websocketpp handles them.
void WebsocketServer::after_read(handle connection, const char* bytes, std::size_t size)
{
	WebsocketClient* client = client_of(connection);
	if (!client)
		return;
	const FrameMeter::Seen seen = client->meter.take(bytes, size);
	if (client->meter.broken())
		return; // websocketpp refuses the stream itself
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec)
		return;
	const auto now = std::chrono::steady_clock::now();
	if (!client->meter.in_message())
		client->adding_since.reset();
	else if (seen.data_payload > 0 || !client->adding_since)
		client->adding_since = now;
	if (client->meter.in_message() && client->meter.message_frames() > max_message_frames) {
		refuse_message(connection, *client, peer, "message in too many frames", "Message in too many frames.");
		return;
	}
	spend_frames(*client, peer, seen.frames, now);
	judge_upload(connection, *client, peer);
	if (client->meter.in_message())
		arm(watch_timer_, watch_period, [this] { watch_messages(); });
}

// Within its share a message goes on; beyond it, it takes the one turn
// when that is free, or waits for it (its reads held) in the order the
// clients got there. The turn passes on once its holder's message is
// whole.
void WebsocketServer::judge_upload(handle connection, WebsocketClient& client, const connection_ptr& peer)
{
	switch (client.upload) {
	case WebsocketClient::Upload::within:
		if (!client.meter.in_message() || client.meter.message_payload() <= upload_share_)
			return;
		if (!upload_turn_) {
			upload_turn_ = connection;
			client.upload = WebsocketClient::Upload::beyond;
			return;
		}
		client.upload = WebsocketClient::Upload::waiting;
		upload_queue_.push_back(connection);
		hold(client, peer, endpoint_type::connection_type::hold_upload);
		return;
	case WebsocketClient::Upload::waiting:
		return;
	case WebsocketClient::Upload::beyond:
		if (client.meter.in_message())
			return;
		client.upload = WebsocketClient::Upload::within;
		if (upload_turn_ && same(*upload_turn_, connection))
			upload_turn_.reset();
		pass_upload_turn();
		return;
	}
}

// The turn, when free, goes to the first client waiting for it.
void WebsocketServer::pass_upload_turn()
{
	while (!upload_turn_ && !upload_queue_.empty()) {
		const handle next = upload_queue_.front();
		upload_queue_.erase(upload_queue_.begin());
		WebsocketClient* client = client_of(next);
		if (!client)
			continue;
		upload_turn_ = next;
		client->upload = WebsocketClient::Upload::beyond;
		client->adding_since = std::chrono::steady_clock::now(); // it waited through no fault of its own
		let_go(*client, endpoint_type::connection_type::hold_upload);
	}
}

// Runs while messages are in the making: one that added no payload for
// idle_message_limit is closed. Time held for others' sake (the flow, the
// program, the upload turn) does not count; time held for its own pace
// does.
void WebsocketServer::watch_messages()
{
	const auto now = std::chrono::steady_clock::now();
	std::vector<handle> idle;
	bool watching = false;
	for (auto& [connection, client] : clients_) {
		if (!client.meter.in_message() || !client.adding_since)
			continue;
		watching = true;
		if (client.held && client.held->reads_held(endpoint_type::connection_type::hold_flow |
							   endpoint_type::connection_type::hold_message |
							   endpoint_type::connection_type::hold_upload)) {
			client.adding_since = now;
			continue;
		}
		if (now - *client.adding_since >= idle_message_limit && !server_behind(connection, client))
			idle.push_back(connection);
	}
	for (const handle& connection : idle) {
		WebsocketClient* client = client_of(connection);
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (client && !ec)
			refuse_message(connection, *client, peer, "message adds nothing", "Message adds nothing.");
	}
	if (watching)
		arm(watch_timer_, watch_period, [this] { watch_messages(); });
}

// Whether what the client sent waits unread while its reads are not held
// for its own pace: then the loop, busy with others, is behind, not the
// client.
bool WebsocketServer::server_behind(handle connection, const WebsocketClient& client)
{
	if (client.held && client.held->reads_held(endpoint_type::connection_type::hold_pace))
		return false;
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	return !ec && peer->bytes_unread() > 0;
}

// The connection reads no more (it drops what comes, and lingers so that
// the sender gets the close frame) and is closed once the frames left in
// this read are handled.
void WebsocketServer::refuse_message(handle connection, WebsocketClient& client, const connection_ptr& peer,
				     const std::string& kind, const std::string& reason)
{
	client.adding_since.reset();
	if (peer->get_state() != websocketpp::session::state::open)
		return;
	if (may_log(kind))
		SHELL_LOG(logger_, warning) << client.description << ": " << kind << "; closing the connection.";
	peer->linger();
	boost::asio::post(server_.get_io_service(), [this, connection, reason] {
		close_connection(connection, websocketpp::close::status::policy_violation, reason);
	});
}
