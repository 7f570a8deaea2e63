// How the server keeps its clients' traffic bounded and its slots free:
// holding back the next messages of the clients while too much waits to be
// written, letting a client that holds the others back too long go on its
// own, closing a client that reads nothing of what waits for it, and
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
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || !is_open(peer))
			continue;
		const std::size_t waiting = backlog(peer);
		if (on_own_.count(connection) && waiting <= fair_share)
			on_own_.erase(connection);
		if (!on_own_.count(connection)) {
			queued += waiting;
			held += outstanding(peer);
		}
	}
	most_queued_ = std::max(most_queued_, held);
	return queued;
}

// What waits for the peer, the kernel's send queue included: a reply the
// server handed on waits behind it all the same.
std::size_t WebsocketServer::backlog(const endpoint_type::connection_ptr& peer)
{
	return outstanding(peer) + peer->kernel_backlog().value_or(0);
}

// After a message of connection: its next one is read only while the
// replies waiting for the open connections that keep up are within
// max_queued, and, when it is on its own, while what waits for it is
// within its fair share.
void WebsocketServer::hold_back_if_busy(handle connection)
{
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec || !is_open(peer))
		return;
	const bool busy = queued_for_open_connections() > max_queued;
	if (busy || (on_own_.count(connection) && backlog(peer) > fair_share))
		hold_back(connection, peer);
}

// Inside the connection's read handler the frames left in the read are
// still handled.
void WebsocketServer::hold_back(handle connection, const endpoint_type::connection_ptr& peer)
{
	if (held_back_.emplace(connection, peer).second)
		peer->hold_reads(endpoint_type::connection_type::hold_flow);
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
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || !is_open(peer) || !within_control_rate(connection, peer))
			return false;
		if (!holds_for(connection, peer) && !unanswered_ping_.count(connection)) {
			answer_ping(connection, peer, payload);
			return false;
		}
		unanswered_ping_[connection] = std::move(payload);
		hold_back(connection, peer);
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Answering a ping failed: " << e.what();
	}
	return false;
}

// Replies, or a pong not yet taken whole by the kernel (an empty one
// counts no payload while it is queued).
bool WebsocketServer::holds_for(handle connection, const endpoint_type::connection_ptr& peer)
{
	if (outstanding(peer) > 0)
		return true;
	auto control = control_.find(connection);
	return control != control_.end() && !peer->write_over(control->second.pong_write);
}

void WebsocketServer::answer_ping(handle connection, const endpoint_type::connection_ptr& peer,
				  const std::string& payload)
{
	error_code ec;
	peer->pong(payload, ec);
	if (!ec)
		control_[connection].pong_write = peer->next_write();
}

// Counts a ping or pong of the connection; false when it passed the rate:
// then the connection reads no more (it drops what comes, and lingers so
// that the flooder gets the close frame) and is closed once the frames
// left in this read are handled (websocketpp would log each of them when
// closing).
bool WebsocketServer::within_control_rate(handle connection, const endpoint_type::connection_ptr& peer)
{
	const auto now = std::chrono::steady_clock::now();
	Control& control = control_[connection];
	if (control.frames > max_control_frames)
		return false;
	if (control.frames == 0 || now - control.since >= control_window) {
		control.frames = 0;
		control.since = now;
	}
	if (++control.frames <= max_control_frames)
		return true;
	if (may_log("too many control frames"))
		SHELL_LOG(logger_, warning) << description_of(connection) << " sent more than " << max_control_frames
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
// a connection that holds the others back too long go on its own, and
// closes one over its fair share, or waiting for its pong, that takes
// nothing of its own backlog for the stall time.
void WebsocketServer::check_held_back()
{
	if (held_back_.empty() && on_own_.empty()) {
		holding_.clear();
		return;
	}
	const auto now = std::chrono::steady_clock::now();
	std::size_t queued = 0;
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || !is_open(peer))
			continue; // closing: it gets nothing more and goes soon
		if (!judge_stall(connection, peer, description, now))
			continue;
		const std::size_t waiting = backlog(peer);
		judge_holding(connection, peer, waiting, now);
		if (!on_own_.count(connection))
			queued += waiting;
	}
	for (auto it = held_back_.begin(); it != held_back_.end();) {
		const auto& [connection, peer] = *it;
		const bool pong_due = unanswered_ping_.count(connection) > 0;
		const bool own_backlog = on_own_.count(connection) && backlog(peer) > fair_share;
		if (queued > max_queued || own_backlog || (pong_due && is_open(peer) && holds_for(connection, peer))) {
			++it;
			continue;
		}
		release(connection, peer, true);
		stalled_.erase(connection);
		it = held_back_.erase(it);
	}
	if (held_back_.empty())
		holding_.clear();
	// A connection on its own is judged by the stall rule until it is back.
	if (!held_back_.empty() || !on_own_.empty())
		arm_flow_timer();
}

// A connection over its fair share while others are held back holds them
// back; one that takes what waits for it slower than min_keep_up bytes a
// second over hold_limit goes on its own. One that keeps that pace (it
// reads at full speed, and others make replies faster still) stays with
// the others: the senders wait for it, as what it holds them back for
// drains fast. One down to its fair share holds no one.
void WebsocketServer::judge_holding(handle connection, const endpoint_type::connection_ptr& peer,
				    std::size_t waiting, time_point now)
{
	if (waiting <= fair_share) {
		holding_.erase(connection);
		on_own_.erase(connection);
		return;
	}
	if (on_own_.count(connection))
		return;
	const std::uint64_t taken = peer->bytes_taken();
	auto [it, fresh] = holding_.try_emplace(connection, Holding{now, taken});
	if (now - it->second.since < hold_limit_)
		return;
	const double seconds = std::chrono::duration<double>(now - it->second.since).count();
	if (double(taken - it->second.taken) >= double(min_keep_up) * seconds) {
		it->second = Holding{now, taken};
		return;
	}
	holding_.erase(it);
	on_own_.insert(connection);
}

// False when the connection was closed for holding anyone back (over its
// share) or waiting for its pong without taking anything of its backlog
// for stall_timeout. Time counts only while the kernel holds something
// for the peer: with its send queue empty the peer has taken all it was
// given, and the server itself is behind.
bool WebsocketServer::judge_stall(handle connection, const endpoint_type::connection_ptr& peer,
				  const std::string& description, time_point now)
{
	const std::size_t waiting = backlog(peer);
	const bool pong_due = unanswered_ping_.count(connection) > 0;
	if (waiting <= fair_share && !(pong_due && holds_for(connection, peer))) {
		stalled_.erase(connection);
		return true;
	}
	const std::uint64_t taken = peer->bytes_taken();
	const std::optional<std::size_t> kernel = peer->kernel_backlog();
	auto [it, fresh] = stalled_.try_emplace(connection, Stall{taken, now});
	if (!fresh && (taken != it->second.taken || (kernel && *kernel == 0)))
		it->second = Stall{taken, now};
	if (now - it->second.since < stall_after_)
		return true;
	stalled_.erase(it);
	close_unread(peer, description, waiting);
	return false;
}

// The connection reads again. It gets the pong it is due, and is pinged
// afresh (the answer to an earlier ping may have waited unread for most of
// its time-out), unless it is being closed: then it reads to hear its
// peer's close.
void WebsocketServer::release(handle connection, const endpoint_type::connection_ptr& peer, bool ping_again)
{
	peer->let_reads_go(endpoint_type::connection_type::hold_flow);
	auto due = unanswered_ping_.find(connection);
	if (due != unanswered_ping_.end()) {
		if (is_open(peer))
			answer_ping(connection, peer, due->second);
		unanswered_ping_.erase(due);
	}
	if (ping_again && is_open(peer))
		ping(peer, connection);
}

// Every held-back connection reads again.
void WebsocketServer::release_held_back(bool ping_again)
{
	for (const auto& [connection, peer] : held_back_)
		release(connection, peer, ping_again);
	held_back_.clear();
	stalled_.clear();
	holding_.clear();
}

// The peer may still be sending (a flooder that does not read): the
// connection lingers, dropping what comes without a frame's worth of work
// or a line each, so that the close frame is not lost to a reset when it
// shuts down.
void WebsocketServer::close_unread(const endpoint_type::connection_ptr& peer, const std::string& description,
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
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		// one with a ping outstanding is judged when its time-out comes
		if (!ec && is_open(peer) && !ping_sent_.count(connection))
			ping(peer, connection);
	}
}

// Each ping carries a number of its own, by which its time-out is told
// from that of an earlier ping.
void WebsocketServer::ping(const endpoint_type::connection_ptr& peer, handle connection)
{
	const std::string payload = std::to_string(++pings_);
	ping_sent_[connection] = PingSent{payload, peer->bytes_received(), peer->bytes_taken()};
	error_code ec;
	peer->ping(payload, ec);
}

// Any pong ends the wait for one: websocketpp stops the ping's timer on
// any.
void WebsocketServer::on_pong(handle connection, std::string)
{
	try {
		ping_sent_.erase(connection);
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (!ec && is_open(peer))
			within_control_rate(connection, peer);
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
		auto sent = ping_sent_.find(connection);
		if (sent == ping_sent_.end() || sent->second.payload != payload)
			return;
		const PingSent before = sent->second;
		ping_sent_.erase(sent);
		if (held_back_.count(connection))
			return; // its answer waits behind the messages held back; pinged when let go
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
			ping(peer, connection);
			return;
		}
		if (may_log("did not answer a ping"))
			SHELL_LOG(logger_, warning) << description_of(connection)
						    << " did not answer a ping in time; dropping the connection.";
		// no close handshake: a peer that does not answer would not take part
		peer->terminate(error_code());
	} catch (const std::exception& e) {
		SHELL_LOG(logger_, error) << "Dropping a silent connection failed: " << e.what();
	}
}

void WebsocketServer::forget_flow_state(handle connection)
{
	held_back_.erase(connection);
	stalled_.erase(connection);
	holding_.erase(connection);
	on_own_.erase(connection);
	ping_sent_.erase(connection);
	unanswered_ping_.erase(connection);
	control_.erase(connection);
}
