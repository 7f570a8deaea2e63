#include "silent_client.h"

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
