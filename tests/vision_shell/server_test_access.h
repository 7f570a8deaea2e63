// Reaches into a running server's event loop, for the tests: to make work
// fail inside it, and to read what waits to be written to the clients and
// whom it holds back.
#ifndef TESTS_VISION_SHELL_SERVER_TEST_ACCESS_H
#define TESTS_VISION_SHELL_SERVER_TEST_ACCESS_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <optional>

#include <boost/asio/post.hpp>

#include "websocket_server.h"

class WebsocketServerTestAccess {
public:
	// How long a query waits for the event loop: long enough for a loop
	// busy with a flood on a loaded machine under the emulator.
	static constexpr std::chrono::seconds loop_timeout{30};

	static void post(WebsocketServer& server, std::function<void()> work)
	{
		boost::asio::post(server.server_.get_io_service(), std::move(work));
	}

	// Pings at another interval, for tests of other rules that a client
	// answering no ping would otherwise be dropped in the middle of. Before
	// the first client connects; set on the event loop, which reads it.
	static bool ping_every(WebsocketServer& server, std::chrono::steady_clock::duration interval)
	{
		return on_loop(server, std::chrono::seconds(10), [&server, interval] {
			       server.ping_every_ = interval;
			       return true;
		       }).has_value();
	}

	// Lets a client hold the others back, and take nothing of what waits
	// for it, for as long as given before it goes on its own or is closed,
	// for tests of rules that a slow machine would otherwise overtake. Set
	// on the event loop, which reads them.
	static bool hold_and_stall(WebsocketServer& server, std::chrono::steady_clock::duration hold,
				   std::chrono::steady_clock::duration stall)
	{
		return on_loop(server, std::chrono::seconds(10), [&server, hold, stall] {
			       server.hold_limit_ = hold;
			       server.hold_judged_after_ = hold;
			       server.stall_after_ = stall;
			       return true;
		       }).has_value();
	}

	// Lets each client hold up to share bytes of its message in the making
	// without the turn beyond it, for tests of that turn with messages
	// that take little time. Set on the event loop, which reads it.
	static bool upload_share(WebsocketServer& server, std::uint64_t share)
	{
		return on_loop(server, std::chrono::seconds(10), [&server, share] {
			       server.upload_share_ = share;
			       return true;
		       }).has_value();
	}

	// The bytes queued for all open connections, read on the event loop;
	// none when the loop does not get to it within loop_timeout.
	static std::optional<std::size_t> queued_bytes(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout,
			       [&server] { return server.queued_for_open_connections(); });
	}

	// The most bytes outstanding for the open connections in all, as the
	// server saw after each message it took; none as queued_bytes.
	static std::optional<std::size_t> most_queued_bytes(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout, [&server] { return server.most_queued_; });
	}

	// How many connections the server holds back; none as queued_bytes.
	static std::optional<std::size_t> held_back(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout, [&server] {
			return std::size_t(std::count_if(server.clients_.begin(), server.clients_.end(),
							 [](const auto& entry) { return entry.second.held_back; }));
		});
	}

	// The server's records of connections, and how many of them hold their
	// connection (its reads held); none as queued_bytes.
	static std::optional<std::size_t> records(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout, [&server] { return server.clients_.size(); });
	}
	static std::optional<std::size_t> held_connections(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout, [&server] {
			return std::size_t(std::count_if(server.clients_.begin(), server.clients_.end(),
							 [](const auto& entry) { return entry.second.held != nullptr; }));
		});
	}
	// Whether a client holds the turn beyond its upload share, or waits
	// for it; none as queued_bytes.
	static std::optional<std::size_t> upload_turns(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout, [&server] {
			return std::size_t(server.upload_turn_ ? 1 : 0) + server.upload_queue_.size();
		});
	}

	// Calls into the program given and not yet returned.
	static std::size_t program_calls(WebsocketServer& server) { return server.program_.pending(); }

	// How many connections are in their opening handshake; none as
	// queued_bytes.
	static std::optional<std::size_t> handshakes(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout, [&server] { return server.handshakes_.in_progress(); });
	}

	// How many connections the server has (open, closing or lingering);
	// none as queued_bytes.
	static std::optional<std::size_t> connections(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout, [&server] { return server.connections_snapshot().size(); });
	}

	// How many connections are open, not closing; none as queued_bytes.
	static std::optional<std::size_t> open_connections(WebsocketServer& server)
	{
		return on_loop(server, loop_timeout, [&server] {
			std::size_t open = 0;
			for (const auto& [connection, client] : server.clients_) {
				websocketpp::lib::error_code ec;
				auto peer = server.server_.get_con_from_hdl(connection, ec);
				open += !ec && peer->get_state() == websocketpp::session::state::open;
			}
			return open;
		});
	}

	// Whether run() has returned.
	static bool loop_ended(const WebsocketServer& server) { return server.loop_ended_; }

private:
	// What work returns when run on the event loop; none when the loop does
	// not get to it within timeout.
	template <class Work>
	static auto on_loop(WebsocketServer& server, std::chrono::milliseconds timeout, Work work)
		-> std::optional<decltype(work())>
	{
		using Result = decltype(work());
		auto promise = std::make_shared<std::promise<Result>>();
		std::future<Result> result = promise->get_future();
		post(server, [promise, work] { promise->set_value(work()); });
		if (result.wait_for(timeout) != std::future_status::ready)
			return std::nullopt;
		return result.get();
	}
};

#endif
