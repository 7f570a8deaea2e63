// Reaches into a running server's event loop, for the tests: to make work
// fail inside it, and to read what waits to be written to the clients.
#ifndef TESTS_VISION_SHELL_SERVER_TEST_ACCESS_H
#define TESTS_VISION_SHELL_SERVER_TEST_ACCESS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>

#include <boost/asio/post.hpp>

#include "websocket_server.h"

class WebsocketServerTestAccess {
public:
	static void post(WebsocketServer& server, std::function<void()> work)
	{
		boost::asio::post(server.server_.get_io_service(), std::move(work));
	}

	// Pings at another interval, for tests of other rules that a client
	// answering no ping would otherwise be dropped in the middle of. Before
	// the first client connects; set on the event loop, which reads it.
	static bool ping_every(WebsocketServer& server, std::chrono::steady_clock::duration interval)
	{
		auto done = std::make_shared<std::promise<void>>();
		std::future<void> set = done->get_future();
		post(server, [&server, interval, done] {
			server.ping_every_ = interval;
			done->set_value();
		});
		return set.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
	}

	// The bytes queued for all open connections, read on the event loop;
	// none when the loop does not get to it within a second.
	static std::optional<std::size_t> queued_bytes(WebsocketServer& server)
	{
		auto total = std::make_shared<std::promise<std::size_t>>();
		std::future<std::size_t> result = total->get_future();
		post(server, [&server, total] {
			std::size_t sum = 0;
			for (const auto& [connection, description] : server.connections_snapshot()) {
				websocketpp::lib::error_code ec;
				auto peer = server.server_.get_con_from_hdl(connection, ec);
				if (!ec)
					sum += peer->get_buffered_amount();
			}
			total->set_value(sum);
		});
		if (result.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
			return std::nullopt;
		return result.get();
	}
};

#endif
