// What the websocket server keeps for one connection, in one record: made
// when the connection is accepted, erased in one place when it closes or
// fails. Every late callback (a parse or program call done, a timer) looks
// the record up and does nothing when it is gone, so nothing of a closed
// connection stays behind. Used on the event loop only.
#ifndef VISION_SHELL_WEBSOCKET_CLIENT_H
#define VISION_SHELL_WEBSOCKET_CLIENT_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <websocketpp/server.hpp>

#include "custom_logging.h"
#include "frame_meter.h"

struct WebsocketClient {
	using endpoint_type = websocketpp::server<custom_logging>;
	using connection_ptr = endpoint_type::connection_ptr;
	using message_ptr = endpoint_type::message_ptr;
	using clock = std::chrono::steady_clock;
	using time_point = clock::time_point;

	// Who it is: "#connection{ip: ... port: ...}", and its address, whose
	// share of the clients' log budget its lines take.
	std::string description;
	std::string address;
	bool admitted = false; // past validation: counted against the clients' bound
	bool open = false;

	// The connection while its reads are held for any reason: with no read
	// outstanding nothing else would hold it, and websocketpp would free it
	// without a close (its peer cut off, its slot never given back).
	connection_ptr held;

	// Its messages: one at a time at the parser or the program (busy), the
	// ones that came behind it (or beyond its pace) waiting in order.
	bool busy = false;
	std::deque<message_ptr> waiting;
	// Its pace, in messages and in frames: tokens, and when they were
	// counted; pacing while its reads wait for either.
	double message_tokens = 0;
	double frame_tokens = 0;
	time_point tokens_at{};
	bool pacing = false;
	// Its frames as they come, and since when its message in the making
	// added no payload (none while it has no message in the making).
	FrameMeter meter;
	std::optional<time_point> adding_since;
	// Its message in the making beyond its own share: holding the one turn
	// for that, or waiting for it (its reads held).
	enum class Upload { within, waiting, beyond };
	Upload upload = Upload::within;

	// Flow: whether its reads are held back while others' replies wait;
	// since when it takes nothing while over its fair share (stall); since
	// when it holds the others back, and what it had taken then (holding);
	// whether it went on its own.
	bool held_back = false;
	struct Mark {
		time_point since;
		std::uint64_t taken; // what its peer had taken then
	};
	std::optional<Mark> stall;
	std::optional<Mark> holding;
	bool on_own = false;
	// Keepalive: its ping outstanding (a number of its own), with what the
	// peer had sent and taken when it was pinged; the latest ping it sent
	// that waits for an answer until it read what it was sent.
	struct PingSent {
		std::string payload;
		std::uint64_t received;
		std::uint64_t taken;
	};
	std::optional<PingSent> ping_sent;
	std::optional<std::string> unanswered_ping;
	// Control frames: the write that takes its last pong, and how many
	// pings and pongs it sent since when.
	std::uint64_t pong_write = 0;
	unsigned control_frames = 0;
	time_point control_since{};
};

#endif
