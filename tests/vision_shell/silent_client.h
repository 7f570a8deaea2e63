// A websocket client that opens its connection and then never reads again,
// with a small receive buffer, so that what the server sends it piles up.
#ifndef TESTS_VISION_SHELL_SILENT_CLIENT_H
#define TESTS_VISION_SHELL_SILENT_CLIENT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio.hpp>

class SilentClient {
public:
	SilentClient();
	// Connects and completes the opening handshake; true on "101".
	bool open(const std::string& host, unsigned short port);
	unsigned short local_port() const;
	// Sends the start of a binary message: a frame announcing length
	// payload bytes, followed by the first sent of them (masked, as a
	// client must). A server that refuses on the announced length closes
	// while this client writes nothing more, so its close frame is read
	// for certain (a client still writing would meet the closed socket
	// first and could lose it).
	bool send_binary_start(uint64_t length, std::size_t sent);
	// Starts reading at last: skips every frame the server queued for it
	// until its close frame, which it answers; that frame's status code,
	// or none when the connection ends without one.
	std::optional<int> drain_until_close();

private:
	boost::asio::io_context io_;
	boost::asio::ip::tcp::socket socket_;
};

#endif
