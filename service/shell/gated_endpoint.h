// websocketpp's Asio transport endpoint with its accepting paused on
// demand: while the server's gate for opening handshakes is full, no
// connection is accepted, and newcomers wait in the kernel's listen backlog
// in the order they came, instead of being accepted and closed at once
// (which a peer reconnecting as fast as it is cut would win against anyone
// else). The server hears when someone waits, so that it can make room.
#ifndef VISION_SHELL_GATED_ENDPOINT_H
#define VISION_SHELL_GATED_ENDPOINT_H

#include <functional>
#include <optional>
#include <utility>

#include <websocketpp/transport/asio/endpoint.hpp>

#include "lingering_transport.h"

template <class config>
class gated_endpoint : public websocketpp::transport::asio::endpoint<config> {
public:
	using base = websocketpp::transport::asio::endpoint<config>;
	using transport_con_type = lingering_connection<config>;
	using transport_con_ptr = typename transport_con_type::ptr;
	using accept_handler = websocketpp::transport::accept_handler;
	using acceptor_ptr = typename base::acceptor_ptr;

	gated_endpoint()
	{
		base::set_tcp_pre_bind_handler([this](acceptor_ptr acceptor) {
			acceptor_ = std::move(acceptor);
			return websocketpp::lib::error_code();
		});
	}
	gated_endpoint(const gated_endpoint&) = delete;
	gated_endpoint& operator=(const gated_endpoint&) = delete;

	// Asked before each accept: while it says no, accepting waits for
	// resume_accepting(). On the event loop.
	void set_accept_gate(std::function<bool()> open) { gate_open_ = std::move(open); }

	// Accepts the next connection if accepting waits and the gate is open
	// now.
	void resume_accepting()
	{
		if (!paused_ || (gate_open_ && !gate_open_()))
			return;
		Accept paused = std::move(*paused_);
		paused_.reset();
		websocketpp::lib::error_code ec;
		base::async_accept(paused.connection, paused.callback, ec);
		if (ec)
			paused.callback(ec);
	}

	// Whether accepting waits for the gate.
	bool accepting_paused() const { return paused_.has_value(); }

	// Calls ready once, when a connection waits to be accepted (at once if
	// one waits already); nothing when the endpoint stops listening first.
	void when_someone_waits(std::function<void()> ready)
	{
		if (!acceptor_ || !acceptor_->is_open())
			return;
		acceptor_->async_wait(boost::asio::ip::tcp::acceptor::wait_read,
				      [ready = std::move(ready)](const boost::system::error_code& ec) {
					      if (!ec)
						      ready();
				      });
	}

	void async_accept(transport_con_ptr connection, accept_handler callback, websocketpp::lib::error_code& ec)
	{
		if (gate_open_ && !gate_open_()) {
			paused_ = Accept{std::move(connection), std::move(callback)};
			ec = websocketpp::lib::error_code();
			return;
		}
		base::async_accept(std::move(connection), std::move(callback), ec);
	}

	void stop_listening(websocketpp::lib::error_code& ec)
	{
		paused_.reset();
		base::stop_listening(ec);
	}

private:
	struct Accept {
		transport_con_ptr connection;
		accept_handler callback;
	};

	acceptor_ptr acceptor_;
	std::function<bool()> gate_open_;
	std::optional<Accept> paused_;
};

#endif
