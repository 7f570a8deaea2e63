// A websocket client that opens its connection and then never reads again,
// with a small receive buffer, so that what the server sends it piles up.
#ifndef TESTS_VISION_SHELL_SILENT_CLIENT_H
#define TESTS_VISION_SHELL_SILENT_CLIENT_H

#include <optional>
#include <string>

#include <boost/asio.hpp>

class SilentClient {
public:
	SilentClient();
	// Connects and completes the opening handshake; true on "101".
	bool open(const std::string& host, unsigned short port);
	unsigned short local_port() const;
	// Starts reading at last: skips every frame the server queued for it
	// until its close frame, which it answers; that frame's status code,
	// or none when the connection ends without one.
	std::optional<int> drain_until_close();

private:
	boost::asio::io_context io_;
	boost::asio::ip::tcp::socket socket_;
};

#endif
