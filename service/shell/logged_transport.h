// The server's transport: the counting transport, whose connections each
// carry a ConnectionLog that is the thread's current one while one of the
// connection's events is handled (its reads, writes, timers and shutdown:
// every path on which websocketpp handles what a peer did), so that the
// log adapter counts websocketpp's lines against the connection they came
// from.
#ifndef VISION_SHELL_LOGGED_TRANSPORT_H
#define VISION_SHELL_LOGGED_TRANSPORT_H

#include <utility>
#include <vector>

#include "connection_log.h"
#include "counting_transport.h"

template <class config>
class logged_connection : public counting_connection<config> {
public:
	using base = counting_connection<config>;
	using type = logged_connection<config>;
	using ptr = websocketpp::lib::shared_ptr<type>;
	using read_handler = websocketpp::transport::read_handler;
	using write_handler = websocketpp::transport::write_handler;
	using timer_handler = websocketpp::transport::timer_handler;
	using shutdown_handler = websocketpp::transport::shutdown_handler;
	using timer_ptr = typename base::timer_ptr;
	using buffer = websocketpp::transport::buffer;

	using base::base;

	ConnectionLog& client_log() { return log_; }

	// The handlers run while the connection lives: each holds it.
	void async_read_at_least(std::size_t num_bytes, char* buf, std::size_t len, read_handler handler)
	{
		base::async_read_at_least(num_bytes, buf, len,
					  [this, handler](const websocketpp::lib::error_code& ec, std::size_t n) {
						  ClientLines::Scope scope(log_);
						  handler(ec, n);
					  });
	}

	void async_write(const char* buf, std::size_t len, write_handler handler)
	{
		base::async_write(buf, len, scoped(std::move(handler)));
	}

	void async_write(const std::vector<buffer>& bufs, write_handler handler)
	{
		base::async_write(bufs, scoped(std::move(handler)));
	}

	timer_ptr set_timer(long duration, timer_handler handler)
	{
		return base::set_timer(duration, scoped(std::move(handler)));
	}

	void async_shutdown(shutdown_handler handler) { base::async_shutdown(scoped(std::move(handler))); }

private:
	// Write, timer and shutdown handlers alike take an error code only.
	template <class Handler>
	Handler scoped(Handler handler)
	{
		return [this, handler](const websocketpp::lib::error_code& ec) {
			ClientLines::Scope scope(log_);
			handler(ec);
		};
	}

	ConnectionLog log_;
};

template <class config>
class logged_endpoint : public counting_endpoint<config> {
public:
	using transport_con_type = logged_connection<config>;
	using transport_con_ptr = typename transport_con_type::ptr;
};

#endif
