#include "silent_client.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using boost::asio::ip::tcp;

SilentClient::SilentClient() : socket_(io_) {}

bool SilentClient::open(const std::string& host, unsigned short port)
{
	boost::system::error_code ec;
	tcp::endpoint server(boost::asio::ip::make_address(host), port);
	socket_.open(server.protocol());
	socket_.set_option(boost::asio::socket_base::receive_buffer_size(4096));
	socket_.connect(server, ec);
	if (ec)
		return false;
	std::string request = "GET / HTTP/1.1\r\n"
			      "Host: " + host + ":" + std::to_string(port) + "\r\n"
			      "Upgrade: websocket\r\n"
			      "Connection: Upgrade\r\n"
			      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
			      "Sec-WebSocket-Version: 13\r\n\r\n";
	boost::asio::write(socket_, boost::asio::buffer(request), ec);
	if (ec)
		return false;
	// Read the response byte by byte so that nothing after it is taken.
	std::string response;
	char c;
	while (response.size() < 4096 && response.find("\r\n\r\n") == std::string::npos) {
		if (boost::asio::read(socket_, boost::asio::buffer(&c, 1), ec) != 1)
			return false;
		response += c;
	}
	return response.compare(0, 12, "HTTP/1.1 101") == 0;
}

unsigned short SilentClient::local_port() const
{
	return socket_.local_endpoint().port();
}

bool SilentClient::send_binary_start(uint64_t length, std::size_t sent)
{
	std::vector<unsigned char> frame{0x82, 0x80 | 127};
	for (int shift = 56; shift >= 0; shift -= 8)
		frame.push_back(static_cast<unsigned char>(length >> shift));
	frame.insert(frame.end(), {0, 0, 0, 0}); // a zero mask leaves the payload as it is
	frame.insert(frame.end(), std::min<uint64_t>(sent, length), 'x');
	boost::system::error_code ec;
	boost::asio::write(socket_, boost::asio::buffer(frame), ec);
	return !ec;
}

std::optional<int> SilentClient::drain_until_close()
{
	boost::system::error_code ec;
	const auto read = [&](void* to, std::size_t size) {
		return boost::asio::read(socket_, boost::asio::buffer(to, size), ec) == size;
	};
	std::vector<char> skipped(65536);
	for (;;) {
		unsigned char head[2];
		if (!read(head, 2))
			return std::nullopt;
		uint64_t length = head[1] & 0x7f; // a server's frames are not masked
		if (length >= 126) {
			unsigned char wide[8];
			const std::size_t bytes = length == 126 ? 2 : 8;
			if (!read(wide, bytes))
				return std::nullopt;
			length = 0;
			for (std::size_t i = 0; i < bytes; ++i)
				length = length << 8 | wide[i];
		}
		if ((head[0] & 0x0f) == 0x8) {
			unsigned char code[2];
			if (length < 2 || !read(code, 2))
				return std::nullopt;
			// Answer it (masked, as a client must), so the server need not
			// wait out its close handshake.
			const unsigned char answer[] = {0x88, 0x82, 0, 0, 0, 0, code[0], code[1]};
			boost::asio::write(socket_, boost::asio::buffer(answer), ec);
			return code[0] << 8 | code[1];
		}
		while (length > 0) {
			const std::size_t part = std::size_t(std::min<uint64_t>(length, skipped.size()));
			if (!read(skipped.data(), part))
				return std::nullopt;
			length -= part;
		}
	}
}
