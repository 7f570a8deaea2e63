// How the server keeps its clients' traffic bounded and its slots free:
// holding back the next messages of the clients while too much waits to be
// written, closing a client that holds the others back without reading,
// and pinging every client to drop those that no longer answer. All of it
// runs on the event loop.
#include "websocket_server.h"

using websocketpp::lib::error_code;

namespace {

// How often held-back connections are looked at.
constexpr std::chrono::milliseconds flow_check_period{10};

bool is_open(const WebsocketServer::endpoint_type::connection_ptr& peer)
{
	return peer->get_state() == websocketpp::session::state::open;
}

} // namespace

std::size_t WebsocketServer::queued_for_open_connections()
{
	std::size_t queued = 0;
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (!ec && is_open(peer))
			queued += peer->get_buffered_amount();
	}
	return queued;
}

// After a message of connection: its next one is read only while the
// replies waiting for the open connections are within max_queued.
void WebsocketServer::hold_back_if_busy(handle connection)
{
	if (queued_for_open_connections() <= max_queued)
		return;
	error_code ec;
	endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
	if (ec || !is_open(peer))
		return;
	// Runs inside the connection's read handler: pausing at once, not
	// through pause_reading() (which is posted), keeps the handler from
	// asking for more; else the read it starts would still be out when
	// resume_reading() starts another on the same buffer.
	if (held_back_.emplace(connection, peer).second)
		peer->handle_pause_reading();
	arm_flow_timer();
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
		timer.armed = false;
		if (!ec)
			work();
	});
}

// Lets the held-back connections read again once the backlog fell to the
// bound; until then closes a connection that holds the others back and
// takes nothing of its own backlog for stall_timeout.
void WebsocketServer::check_held_back()
{
	if (held_back_.empty())
		return;
	const auto now = std::chrono::steady_clock::now();
	std::size_t queued = 0;
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || !is_open(peer))
			continue; // closing: it gets nothing more and goes soon
		const std::size_t waiting = peer->get_buffered_amount();
		if (waiting <= fair_share) {
			stalled_.erase(connection);
			queued += waiting;
			continue;
		}
		// Over its share: it is judged by whether it takes any of it.
		const std::uint64_t written = peer->bytes_written();
		auto [it, fresh] = stalled_.try_emplace(connection, Stall{written, now});
		if (!fresh && written != it->second.written)
			it->second = Stall{written, now};
		if (now - it->second.since >= stall_timeout) {
			stalled_.erase(it);
			close_unread(peer, description, waiting);
			continue;
		}
		queued += waiting;
	}
	if (queued <= max_queued)
		release_held_back();
	else
		arm_flow_timer();
}

// Every held-back connection reads again. Each is pinged afresh (the answer
// to an earlier ping may have waited unread for most of its time-out),
// unless it is being closed: then it reads to hear its peer's close.
void WebsocketServer::release_held_back(bool ping_again)
{
	for (const auto& [connection, peer] : held_back_) {
		peer->resume_reading();
		if (ping_again && is_open(peer))
			ping(peer, connection);
	}
	held_back_.clear();
	stalled_.clear();
}

void WebsocketServer::close_unread(const endpoint_type::connection_ptr& peer, const std::string& description,
				   std::size_t waiting)
{
	SHELL_LOG(logger_, warning) << "Replies to " << description << " not read - " << waiting
				    << " outstanding bytes; closing the connection.";
	error_code ec;
	peer->close(websocketpp::close::status::policy_violation, "Replies not read.", ec);
	if (ec)
		SHELL_LOG(logger_, error) << "Connection termination failed: " << ec.message();
}

// Runs while connections are open (and so keeps no idle loop alive).
void WebsocketServer::arm_ping_timer()
{
	arm(ping_timer_, ping_every_, [this] {
		ping_open_connections();
		if (has_connections())
			arm_ping_timer();
	});
}

void WebsocketServer::ping_open_connections()
{
	for (const auto& [connection, description] : connections_snapshot()) {
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		// one with a ping outstanding is judged when its time-out comes
		if (!ec && is_open(peer) && !received_at_ping_.count(connection))
			ping(peer, connection);
	}
}

void WebsocketServer::ping(const endpoint_type::connection_ptr& peer, handle connection)
{
	received_at_ping_[connection] = peer->bytes_received();
	error_code ec;
	peer->ping("", ec);
}

void WebsocketServer::on_pong(handle connection, std::string)
{
	received_at_ping_.erase(connection);
}

// A peer that sent anything since the ping, or whose bytes wait unread in
// the kernel, still takes part: its answer comes behind them. It is pinged
// again. Only a peer from which nothing came is dropped.
void WebsocketServer::on_pong_timeout(handle connection, std::string)
{
	try {
		auto before = received_at_ping_.find(connection);
		if (before == received_at_ping_.end())
			return;
		const std::uint64_t received_before = before->second;
		received_at_ping_.erase(before);
		if (held_back_.count(connection))
			return; // its answer waits behind the messages held back; pinged when let go
		error_code ec;
		endpoint_type::connection_ptr peer = server_.get_con_from_hdl(connection, ec);
		if (ec || !is_open(peer))
			return;
		boost::system::error_code unread_ec;
		const std::size_t unread = peer->get_raw_socket().available(unread_ec);
		if (peer->bytes_received() > received_before || (!unread_ec && unread > 0)) {
			ping(peer, connection);
			return;
		}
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
	received_at_ping_.erase(connection);
}
