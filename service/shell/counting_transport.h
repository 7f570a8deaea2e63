// websocketpp's Asio transport with byte counts per connection: what the
// peer sent (as the connection read it), what was written to it, and what
// was handed to the socket and is not written yet. The server judges with
// them whether a peer still takes part (one in the middle of a long message
// answers a ping only after it, and a reader behind a backlog gets the ping
// late) and how much it holds for a peer: websocketpp moves every queued
// message of a connection into the write in flight, where its own buffered
// amount no longer counts it. The kernel's own counts (TCP_INFO) are not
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
	// Frames, headers included, handed to the socket and not yet taken
	// whole by the kernel.
	std::size_t bytes_in_flight() const { return in_flight_; }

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
		in_flight_ += len;
		return [this, len, handler](const websocketpp::lib::error_code& ec) {
			in_flight_ -= len;
			if (!ec)
				written_ += len;
			handler(ec);
		};
	}

	std::uint64_t received_ = 0;
	std::uint64_t written_ = 0;
	std::size_t in_flight_ = 0;
};

template <class config>
class counting_endpoint : public websocketpp::transport::asio::endpoint<config> {
public:
	using transport_con_type = counting_connection<config>;
	using transport_con_ptr = typename transport_con_type::ptr;
};

#endif
