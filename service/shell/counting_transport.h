// websocketpp's Asio transport with byte counts per connection: what the
// peer sent (as the connection read it) and what was written to it. The
// server judges with them whether a peer still takes part: one in the middle
// of a long message answers a ping only after it, and a reader behind a
// backlog gets the ping late; the kernel's own counts (TCP_INFO) are not
// everywhere (an emulated system returns a short struct).
#ifndef VISION_SHELL_COUNTING_TRANSPORT_H
#define VISION_SHELL_COUNTING_TRANSPORT_H

#include <cstdint>
#include <vector>

#include <websocketpp/transport/asio/endpoint.hpp>

template <class config>
class counting_connection : public websocketpp::transport::asio::connection<config> {
public:
	using base = websocketpp::transport::asio::connection<config>;
	using type = counting_connection<config>;
	using ptr = websocketpp::lib::shared_ptr<type>;
	using read_handler = websocketpp::transport::read_handler;
	using write_handler = websocketpp::transport::write_handler;
	using buffer = websocketpp::transport::buffer;

	using base::base;

	// Both on the connection's event loop only, as every read and write.
	std::uint64_t bytes_received() const { return received_; }
	std::uint64_t bytes_written() const { return written_; }

	// The handlers run while the connection lives: the transport's own
	// completion handler holds it.
	void async_read_at_least(std::size_t num_bytes, char* buf, std::size_t len, read_handler handler)
	{
		base::async_read_at_least(num_bytes, buf, len,
					  [this, handler](const websocketpp::lib::error_code& ec, std::size_t n) {
						  received_ += n;
						  handler(ec, n);
					  });
	}

	void async_write(const char* buf, std::size_t len, write_handler handler)
	{
		base::async_write(buf, len, counted(len, std::move(handler)));
	}

	void async_write(const std::vector<buffer>& bufs, write_handler handler)
	{
		std::size_t len = 0;
		for (const buffer& b : bufs)
			len += b.len;
		base::async_write(bufs, counted(len, std::move(handler)));
	}

private:
	write_handler counted(std::size_t len, write_handler handler)
	{
		return [this, len, handler](const websocketpp::lib::error_code& ec) {
			if (!ec)
				written_ += len;
			handler(ec);
		};
	}

	std::uint64_t received_ = 0;
	std::uint64_t written_ = 0;
};

template <class config>
class counting_endpoint : public websocketpp::transport::asio::endpoint<config> {
public:
	using transport_con_type = counting_connection<config>;
	using transport_con_ptr = typename transport_con_type::ptr;
};

#endif
