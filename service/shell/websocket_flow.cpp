// How the server keeps its clients' traffic bounded and its slots free:
// holding back the next messages of the clients while too much waits to be
// written, letting a client that holds the others back too long go on its
// own (judged by the time its backlog takes to drain), closing a client
// that reads nothing of what waits for it, and
// pinging every client to drop those that no longer answer. All of it runs
// on the event loop.
#include "websocket_server.h"

#include <algorithm>

#include <boost/asio/post.hpp>

using websocketpp::lib::error_code;

namespace {

// How often held-back connections are looked at.
constexpr std::chrono::milliseconds flow_check_period{10};

bool is_open(const WebsocketServer::endpoint_type::connection_ptr& peer)
{
	return peer->get_state() == websocketpp::session::state::open;
}

} // namespace

// A connection on its own that has read what waited for it is back with
// the others. (most_queued_ counts what the server itself holds.)
std::size_t WebsocketServer::queued_for_open_connections()
{
	std::size_t queued = 0;
	std::size_t held = 0;
	for (auto& [connection, client] : clients_) {
		if (!client.open)
			continue;
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || !is_open(peer))
			continue;
		const std::size_t waiting = backlog(peer);
		if (client.on_own && waiting <= fair_share)
			client.on_own = false;
		if (!client.on_own) {
			queued += waiting;
			held += outstanding(peer);
		}
	}
	most_queued_ = std::max(most_queued_, held);
	return queued;
}

// After a message of connection: its next one is read only while the
// replies waiting for the open connections that keep up are within
// max_queued, and, when it is on its own, while what waits for it is
// within its fair share.
void WebsocketServer::hold_back_if_busy(handle connection, WebsocketClient& client)
{
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec || !is_open(peer))
		return;
	const bool busy = queued_for_open_connections() > max_queued;
	if (busy || (client.on_own && backlog(peer) > fair_share))
		hold_back(client, peer);
}

// Inside the connection's read handler the frames left in the read are
// still handled.
void WebsocketServer::hold_back(WebsocketClient& client, const connection_ptr& peer)
{
	if (!client.held_back) {
		client.held_back = true;
		hold(client, peer, endpoint_type::connection_type::hold_flow);
	}
	arm_flow_timer();
}

// A pong goes out at once only to a peer for which nothing is outstanding,
// its last pong included, so that each connection has at most one in the
// server's hands; a peer with a backlog is held back, and its latest ping
// is answered when it has read the backlog (RFC 6455 lets an endpoint
// answer only the latest).
bool WebsocketServer::on_ping(handle connection, std::string payload)
{
	try {
		WebsocketClient* client = client_of(connection);
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (!client || ec || !is_open(peer) || !within_control_rate(connection, *client, peer))
			return false;
		if (!holds_for(*client, peer) && !client->unanswered_ping) {
			answer_ping(*client, peer, payload);
			return false;
		}
		client->unanswered_ping = std::move(payload);
		hold_back(*client, peer);
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Answering a ping failed: " << e.what();
	}
	return false;
}

// Replies, or a pong not yet taken whole by the kernel (an empty one
// counts no payload while it is queued).
bool WebsocketServer::holds_for(const WebsocketClient& client, const connection_ptr& peer)
{
	return outstanding(peer) > 0 || !peer->write_over(client.pong_write);
}

void WebsocketServer::answer_ping(WebsocketClient& client, const connection_ptr& peer, const std::string& payload)
{
	error_code ec;
	peer->pong(payload, ec);
	if (!ec)
		client.pong_write = peer->next_write();
}

// Counts a ping or pong of the connection; false when it passed the rate:
// then the connection reads no more (it drops what comes, and lingers so
// that the flooder gets the close frame) and is closed once the frames
// left in this read are handled (websocketpp would log each of them when
// closing).
bool WebsocketServer::within_control_rate(handle connection, WebsocketClient& client, const connection_ptr& peer)
{
	const auto now = std::chrono::steady_clock::now();
	if (client.control_frames > max_control_frames)
		return false;
	if (client.control_frames == 0 || now - client.control_since >= control_window) {
		client.control_frames = 0;
		client.control_since = now;
	}
	if (++client.control_frames <= max_control_frames)
		return true;
	if (may_log("too many control frames"))
		SHELL_LOG(logger_, warning) << client.description << " sent more than " << max_control_frames
					    << " control frames within " << control_window.count()
					    << " s; closing the connection.";
	peer->linger();
	boost::asio::post(server_.get_io_service(), [this, connection] {
		close_connection(connection, websocketpp::close::status::policy_violation, "Too many control frames.");
	});
	return false;
}

void WebsocketServer::arm_flow_timer()
{
	arm(flow_timer_, flow_check_period, [this] { check_held_back(); });
}

// Runs work once after delay, unless the timer is already set.
void WebsocketServer::arm(Timer& timer, std::chrono::steady_clock::duration delay, std::function<void()> work)
{
	if (timer.armed)
		return;
	if (!timer.timer)
		timer.timer.emplace(server_.get_io_service());
	timer.armed = true;
	timer.timer->expires_after(delay);
	timer.timer->async_wait([&timer, work = std::move(work)](const boost::system::error_code& ec) {
		if (ec == boost::asio::error::operation_aborted)
			return; // disarmed: the timer may be armed anew already
		timer.armed = false;
		if (!ec)
			work();
	});
}

// Runs while connections are held back or on their own. Lets the held-back
// connections read again once the backlog of those that keep up fell to
// the bound (and, for one on its own, its own backlog to its fair share),
// and those held for a pong once they have read their own; until then lets
// a connection that holds the others back longer than its pace justifies
// go on its own, and closes one over its fair share, or waiting for its
// pong, that takes nothing of its own backlog for the stall time.
void WebsocketServer::check_held_back()
{
	const auto any = [this](bool WebsocketClient::*flag) {
		return std::any_of(clients_.begin(), clients_.end(),
				   [flag](const auto& entry) { return entry.second.*flag; });
	};
	if (!any(&WebsocketClient::held_back) && !any(&WebsocketClient::on_own)) {
		for (auto& [connection, client] : clients_)
			client.holding.reset();
		return;
	}
	const auto now = std::chrono::steady_clock::now();
	std::size_t queued = 0;
	for (auto& [connection, client] : clients_) {
		if (!client.open)
			continue;
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || !is_open(peer))
			continue; // closing: it gets nothing more and goes soon
		if (!judge_stall(client, peer, now))
			continue;
		const std::size_t waiting = backlog(peer);
		judge_holding(client, peer, waiting, now);
		if (!client.on_own)
			queued += waiting;
	}
	for (auto& [connection, client] : clients_) {
		if (!client.held_back || !client.held)
			continue;
		const connection_ptr peer = client.held;
		const bool pong_due = client.unanswered_ping.has_value();
		const bool own_backlog = client.on_own && backlog(peer) > fair_share;
		if (queued > max_queued || own_backlog || (pong_due && is_open(peer) && holds_for(client, peer)))
			continue;
		client.stall.reset();
		release(client, peer, true);
	}
	if (!any(&WebsocketClient::held_back))
		for (auto& [connection, client] : clients_)
			client.holding.reset();
	// A connection on its own is judged by the stall rule until it is back.
	if (any(&WebsocketClient::held_back) || any(&WebsocketClient::on_own))
		arm_flow_timer();
}

// A connection over its fair share while others are held back holds them
// back. Its pace is what its peer took over the interval since it was last
// judged (hold_judged_after at the shortest); it goes on its own unless
// its backlog would drain within hold_limit at that pace. One down to its
// fair share holds no one.
void WebsocketServer::judge_holding(WebsocketClient& client, const connection_ptr& peer, std::size_t waiting,
				    time_point now)
{
	if (waiting <= fair_share) {
		client.holding.reset();
		client.on_own = false;
		return;
	}
	if (client.on_own)
		return;
	const std::uint64_t taken = peer->bytes_taken();
	if (!client.holding) {
		client.holding = WebsocketClient::Mark{now, taken};
		return;
	}
	if (now - client.holding->since < hold_judged_after_)
		return;
	const double seconds = std::chrono::duration<double>(now - client.holding->since).count();
	const double pace = double(taken - client.holding->taken) / seconds;
	const double limit = std::chrono::duration<double>(hold_limit_).count();
	if (double(waiting) <= pace * limit) {
		client.holding = WebsocketClient::Mark{now, taken};
		return;
	}
	client.holding.reset();
	client.on_own = true;
}

// False when the connection was closed for holding anyone back (over its
// share) or waiting for its pong without taking anything of its backlog
// for stall_timeout. Time counts only while the kernel holds something
// for the peer: with its send queue empty the peer has taken all it was
// given, and the server itself is behind.
bool WebsocketServer::judge_stall(WebsocketClient& client, const connection_ptr& peer, time_point now)
{
	const std::size_t waiting = backlog(peer);
	const bool pong_due = client.unanswered_ping.has_value();
	if (waiting <= fair_share && !(pong_due && holds_for(client, peer))) {
		client.stall.reset();
		return true;
	}
	const std::uint64_t taken = peer->bytes_taken();
	const std::optional<std::size_t> kernel = peer->kernel_backlog();
	if (!client.stall || taken != client.stall->taken || (kernel && *kernel == 0))
		client.stall = WebsocketClient::Mark{now, taken};
	if (now - client.stall->since < stall_after_)
		return true;
	client.stall.reset();
	close_unread(peer, client.description, waiting);
	return false;
}

// The connection reads again. It gets the pong it is due, and is pinged
// afresh (the answer to an earlier ping may have waited unread for most of
// its time-out), unless it is being closed: then it reads to hear its
// peer's close.
void WebsocketServer::release(WebsocketClient& client, const connection_ptr& peer, bool ping_again)
{
	client.held_back = false;
	if (client.unanswered_ping) {
		if (is_open(peer))
			answer_ping(client, peer, *client.unanswered_ping);
		client.unanswered_ping.reset();
	}
	if (ping_again && is_open(peer))
		ping(client, peer);
	let_go(client, endpoint_type::connection_type::hold_flow);
}

// Every held-back connection reads again.
void WebsocketServer::release_held_back(bool ping_again)
{
	for (auto& [connection, client] : clients_) {
		if (client.held_back && client.held)
			release(client, client.held, ping_again);
		client.held_back = false;
		client.stall.reset();
		client.holding.reset();
	}
}

// The peer may still be sending (a flooder that does not read): the
// connection lingers, dropping what comes without a frame's worth of work
// or a line each, so that the close frame is not lost to a reset when it
// shuts down.
void WebsocketServer::close_unread(const connection_ptr& peer, const std::string& description,
				   std::size_t waiting)
{
	if (may_log("Replies not read"))
		SHELL_LOG(logger_, warning) << "Replies to " << description << " not read - " << waiting
					    << " outstanding bytes; closing the connection.";
	close_lingering(peer, websocketpp::close::status::policy_violation, "Replies not read.");
}

// Runs while connections are open (and so keeps no idle loop alive: the
// last one to close stops it).
void WebsocketServer::arm_ping_timer()
{
	arm(ping_timer_, ping_every_, [this] {
		ping_open_connections();
		if (has_connections())
			arm_ping_timer();
	});
}

void WebsocketServer::stop_ping_timer()
{
	if (!ping_timer_.armed)
		return;
	ping_timer_.timer->cancel();
	ping_timer_.armed = false;
}

void WebsocketServer::ping_open_connections()
{
	for (auto& [connection, client] : clients_) {
		if (!client.open)
			continue;
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		// one with a ping outstanding is judged when its time-out comes
		if (!ec && is_open(peer) && !client.ping_sent)
			ping(client, peer);
	}
}

// Each ping carries a number of its own, by which its time-out is told
// from that of an earlier ping.
void WebsocketServer::ping(WebsocketClient& client, const connection_ptr& peer)
{
	const std::string payload = std::to_string(++pings_);
	client.ping_sent = WebsocketClient::PingSent{payload, peer->bytes_received(), peer->bytes_taken()};
	error_code ec;
	peer->ping(payload, ec);
}

// Any pong ends the wait for one: websocketpp stops the ping's timer on
// any.
void WebsocketServer::on_pong(handle connection, std::string)
{
	try {
		WebsocketClient* client = client_of(connection);
		if (!client)
			return;
		client->ping_sent.reset();
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (!ec && is_open(peer))
			within_control_rate(connection, *client, peer);
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Taking a pong failed: " << e.what();
	}
}

// A peer that sent at the minimum pace since the ping (its bytes waiting
// unread in the kernel included) still takes part: its answer comes behind
// them; so does one that took what it was sent at that pace (a slow reader
// gets the ping behind its backlog, and is still reading it or has just
// come to it). It is pinged again. Any other peer is dropped. The time-out
// of an earlier ping may come due just as the connection is pinged afresh
// (websocketpp's timer runs even when stopped then): it judges nothing.
void WebsocketServer::on_pong_timeout(handle connection, std::string payload)
{
	try {
		WebsocketClient* client = client_of(connection);
		if (!client || !client->ping_sent || client->ping_sent->payload != payload)
			return;
		const WebsocketClient::PingSent before = *client->ping_sent;
		client->ping_sent.reset();
		// its answer waits behind what the server holds back; pinged when let go
		if (client->held_back)
			return;
		if (client->held && client->held->reads_held(endpoint_type::connection_type::hold_message |
							     endpoint_type::connection_type::hold_upload)) {
			ping(*client, client->held);
			return;
		}
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || !is_open(peer))
			return;
		boost::system::error_code unread_ec;
		std::uint64_t came = peer->bytes_received() - before.received;
		const std::size_t unread = peer->get_raw_socket().available(unread_ec);
		if (!unread_ec)
			came += unread;
		const std::uint64_t taken = peer->bytes_taken();
		const std::uint64_t took = taken > before.taken ? taken - before.taken : 0;
		const std::uint64_t pace_bytes = min_pace * pong_timeout.count();
		if (came >= pace_bytes || took >= pace_bytes) {
			ping(*client, peer);
			return;
		}
		if (may_log("did not answer a ping"))
			SHELL_LOG(logger_, warning) << client->description
						    << " did not answer a ping in time; dropping the connection.";
		// no close handshake: a peer that does not answer would not take part
		peer->terminate(error_code());
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Dropping a silent connection failed: " << e.what();
	}
}
