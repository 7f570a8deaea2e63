// The websocket endpoint's configuration: plain TCP over Boost.Asio, with
// byte counts, held reads and a lingering close per connection and an
// accept that waits for the handshake gate; both log policies writing into
// the runtime's logging, and the runtime's limits (5 s for the open and
// close handshakes and for a pong, messages up to 32000000 bytes).
// The opening request of a websocket is a GET without a body: a request
// that announces one (Content-Length above 0) is answered 413 as soon as
// its headers are read, before the slot check, instead of having its body
// read into memory first.
#ifndef VISION_SHELL_CUSTOM_LOGGING_H
#define VISION_SHELL_CUSTOM_LOGGING_H

#include <websocketpp/config/asio_no_tls.hpp>

#include "gated_endpoint.h"
#include "ws_log_adapter.h"

struct custom_logging : public websocketpp::config::asio {
	typedef custom_logging type;
	typedef websocketpp::config::asio base;

	typedef base::concurrency_type concurrency_type;
	typedef base::request_type request_type;
	typedef base::response_type response_type;
	typedef base::message_type message_type;
	typedef base::con_msg_manager_type con_msg_manager_type;
	typedef base::endpoint_msg_manager_type endpoint_msg_manager_type;
	typedef base::rng_type rng_type;

	typedef WSLogAdapter<concurrency_type, websocketpp::log::alevel> alog_type;
	typedef WSLogAdapter<concurrency_type, websocketpp::log::elevel> elog_type;

	struct transport_config : public base::transport_config {
		typedef type::concurrency_type concurrency_type;
		typedef type::alog_type alog_type;
		typedef type::elog_type elog_type;
		typedef type::request_type request_type;
		typedef type::response_type response_type;
		typedef websocketpp::transport::asio::basic_socket::endpoint socket_type;
	};
	typedef gated_endpoint<transport_config> transport_type;

	static const long timeout_open_handshake = 5000;
	static const long timeout_close_handshake = 5000;
	static const long timeout_pong = 5000;
	static const size_t max_message_size = 32000000;
	static const size_t max_http_body_size = 0;

	static const websocketpp::log::level alog_level = websocket_access_channels;
	static const websocketpp::log::level elog_level = websocket_error_channels;
};

#endif
