// websocketpp's Asio transport with byte counts per connection, by which
// the server judges a peer and bounds what it holds for it: what the peer
// sent (as the connection read it); what the kernel took of the frames
// written to it, counted as each part of a write goes through (websocketpp
// moves every queued message of a connection into the write in flight,
// which a slow reader may take minutes to take whole); what was handed to
// the socket and the kernel has not taken yet; and what the peer took of
// it: the kernel's send queue (SIOCOUTQ), which holds megabytes for a slow
// reader, shrinks as the peer reads. Where the kernel does not tell its
// send queue, the peer is taken to have what the kernel took.
#ifndef VISION_SHELL_COUNTING_TRANSPORT_H
#define VISION_SHELL_COUNTING_TRANSPORT_H

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/asio/write.hpp>
#include <websocketpp/transport/asio/endpoint.hpp>

template <class config>
class counting_connection : public websocketpp::transport::asio::connection<config> {
public:
	using base = websocketpp::transport::asio::connection<config>;
	using type = counting_connection<config>;
	using ptr = websocketpp::lib::shared_ptr<type>;
	using alog_type = typename config::alog_type;
	using elog_type = typename config::elog_type;
	using read_handler = websocketpp::transport::read_handler;
	using write_handler = websocketpp::transport::write_handler;
	using buffer = websocketpp::transport::buffer;

	counting_connection(bool is_server, const websocketpp::lib::shared_ptr<alog_type>& alog,
			    const websocketpp::lib::shared_ptr<elog_type>& elog)
		: base(is_server, alog, elog), elog_(elog)
	{
	}

	// All on the connection's event loop only, as every read and write.
	std::uint64_t bytes_received() const { return received_; }
	// Taken by the kernel.
	std::uint64_t bytes_written() const { return written_; }
	// Frames, headers included, handed to the socket and not yet taken by
	// the kernel.
	std::size_t bytes_in_flight() const { return in_flight_; }
	// Taken by the kernel and not yet by the peer; 0 where the kernel does
	// not tell.
	std::size_t kernel_backlog()
	{
		int queued = 0;
		if (::ioctl(base::get_raw_socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0)
			return 0;
		return static_cast<std::size_t>(queued);
	}
	// Taken by the peer.
	std::uint64_t bytes_taken()
	{
		const std::size_t queued = kernel_backlog();
		return written_ > queued ? written_ - queued : 0;
	}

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
		start_write({boost::asio::const_buffer(buf, len)}, std::move(handler));
	}

	void async_write(const std::vector<buffer>& bufs, write_handler handler)
	{
		std::vector<boost::asio::const_buffer> parts;
		for (const buffer& b : bufs)
			parts.emplace_back(b.buf, b.len);
		start_write(std::move(parts), std::move(handler));
	}

private:
	// The handler on the connection's strand, as the base's own.
	template <class Handler>
	auto on_strand(Handler handler)
	{
		if constexpr (config::enable_multithreading)
			return base::get_strand()->wrap(std::move(handler));
		else
			return handler;
	}

	// The base's write, with what the kernel took counted after each part
	// (the completion condition sees every one).
	void start_write(std::vector<boost::asio::const_buffer> parts, write_handler done)
	{
		write_parts_ = std::move(parts);
		const std::size_t len = boost::asio::buffer_size(write_parts_);
		in_flight_ += len;
		write_taken_ = 0;
		boost::asio::async_write(
			base::get_raw_socket(), write_parts_,
			[this](const boost::system::error_code& ec, std::size_t transferred) {
				took(transferred);
				return boost::asio::transfer_all()(ec, transferred);
			},
			on_strand([this, self = base::get_shared(), len, done](const boost::system::error_code& ec,
									  std::size_t transferred) {
				took(transferred);
				in_flight_ -= len - write_taken_; // what will not go out
				write_parts_.clear();
				websocketpp::lib::error_code translated;
				if (ec) {
					std::ostringstream text;
					text << "asio async_write error: " << ec << " (" << ec.message() << ")";
					elog_->write(websocketpp::log::elevel::info, text.str());
					translated = websocketpp::transport::error::make_error_code(
						websocketpp::transport::error::pass_through);
				}
				done(translated);
			}));
	}

	// transferred: what the kernel took of the write in flight so far.
	void took(std::size_t transferred)
	{
		written_ += transferred - write_taken_;
		in_flight_ -= transferred - write_taken_;
		write_taken_ = transferred;
	}

	websocketpp::lib::shared_ptr<elog_type> elog_;
	std::uint64_t received_ = 0;
	std::uint64_t written_ = 0;
	std::size_t in_flight_ = 0;
	// the write in flight: its parts and what the kernel took of it so far
	std::vector<boost::asio::const_buffer> write_parts_;
	std::size_t write_taken_ = 0;
};

template <class config>
class counting_endpoint : public websocketpp::transport::asio::endpoint<config> {
public:
	using transport_con_type = counting_connection<config>;
	using transport_con_ptr = typename transport_con_type::ptr;
};

#endif
