// websocketpp's Asio transport with what the server needs per connection to
// judge a peer and bound what it holds for it:
// - Byte counts: what the peer sent (as the connection read it); what the
//   kernel took of the frames written to it, counted as each part of a
//   write goes through (websocketpp moves every queued message of a
//   connection into the write in flight, which a slow reader may take
//   minutes to take whole); what was handed to the socket and the kernel
//   has not taken yet; and what the peer took of it: the kernel's send
//   queue (SIOCOUTQ), which holds megabytes for a slow reader, shrinks as
//   the peer reads. Where the kernel does not tell its send queue, the
//   peer is taken to have what the kernel took.
// - Writes numbered, so that the server can tell when a frame it queued
//   has gone out.
// - Reads held back: the next read the connection asks for waits until the
//   server lets it go, for each reason it was held for.
// - An observer called with the bytes of each read before websocketpp
//   handles them (so that every frame is counted, FrameMeter), which may
//   hold the next read back or have the connection linger.
#ifndef VISION_SHELL_METERED_TRANSPORT_H
#define VISION_SHELL_METERED_TRANSPORT_H

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/asio/write.hpp>
#include <websocketpp/transport/asio/endpoint.hpp>

template <class config>
class metered_connection : public websocketpp::transport::asio::connection<config> {
public:
	using base = websocketpp::transport::asio::connection<config>;
	using type = metered_connection<config>;
	using ptr = websocketpp::lib::shared_ptr<type>;
	using alog_type = typename config::alog_type;
	using elog_type = typename config::elog_type;
	using read_handler = websocketpp::transport::read_handler;
	using write_handler = websocketpp::transport::write_handler;
	using shutdown_handler = websocketpp::transport::shutdown_handler;
	using buffer = websocketpp::transport::buffer;

	metered_connection(bool is_server, const websocketpp::lib::shared_ptr<alog_type>& alog,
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
	// Taken by the kernel and not yet by the peer; none where the kernel
	// does not tell.
	std::optional<std::size_t> kernel_backlog()
	{
		int queued = 0;
		if (::ioctl(base::get_raw_socket().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0)
			return std::nullopt;
		return static_cast<std::size_t>(queued);
	}
	// Sent by the peer and waiting in the kernel, not read yet.
	std::size_t bytes_unread()
	{
		int waiting = 0;
		if (::ioctl(base::get_raw_socket().native_handle(), FIONREAD, &waiting) != 0 || waiting < 0)
			return 0;
		return static_cast<std::size_t>(waiting);
	}
	// Taken by the peer.
	std::uint64_t bytes_taken()
	{
		const std::size_t queued = kernel_backlog().value_or(0);
		return written_ > queued ? written_ - queued : 0;
	}

	// The write that takes the frames queued now: websocketpp moves every
	// queued message into the next write it starts.
	std::uint64_t next_write() const { return writes_started_ + 1; }
	// Whether that write is over: taken whole by the kernel, or failed.
	bool write_over(std::uint64_t write) const { return writes_done_ >= write; }

	// Why reads are held back: the others wait for the replies (flow), a
	// message of the peer is at the parser or the program (message), its
	// message in the making waits for the turn beyond its share (upload),
	// it sent messages or frames faster than its pace (pace).
	enum hold_reason : unsigned { hold_flow = 1, hold_message = 2, hold_upload = 4, hold_pace = 8 };

	// Holds the connection's next read back (inside its read handler: the
	// frames left in that read are still handled), until reads are let go
	// for every reason they were held for.
	void hold_reads(hold_reason reason) { held_ |= reason; }
	void let_reads_go(hold_reason reason)
	{
		held_ &= ~unsigned(reason);
		if (held_ == 0 && held_read_) {
			std::function<void()> read = std::move(held_read_);
			held_read_ = nullptr;
			read();
		}
	}

	// Whether reads are held for any of the reasons (a mask of them).
	bool reads_held(unsigned reasons) const { return (held_ & reasons) != 0; }
	bool reads_held() const { return held_ != 0; }

	// Called with the bytes of each read the peer's bytes came in with
	// (on the event loop, before websocketpp handles them).
	using read_observer = std::function<void(const char*, std::size_t)>;
	void observe_reads(read_observer observer) { observer_ = std::move(observer); }

	// The handlers run while the connection lives: each holds it.
	void async_read_at_least(std::size_t num_bytes, char* buf, std::size_t len, read_handler handler)
	{
		if (held_) {
			held_read_ = [this, num_bytes, buf, len, handler] {
				async_read_at_least(num_bytes, buf, len, handler);
			};
			return;
		}
		reading_ = true;
		base::async_read_at_least(num_bytes, buf, len,
					  [this, buf, handler](const websocketpp::lib::error_code& ec, std::size_t n) {
						  reading_ = false;
						  received_ += n;
						  if (!ec && observer_)
							  observer_(buf, n);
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
		for (const buffer& part : bufs)
			parts.emplace_back(part.buf, part.len);
		start_write(std::move(parts), std::move(handler));
	}

	void async_shutdown(shutdown_handler callback)
	{
		held_read_ = nullptr;
		observer_ = nullptr;
		base::async_shutdown(std::move(callback));
	}

protected:
	// Whether a read of websocketpp's is out on the socket (not held back).
	bool reading() const { return reading_; }
	// The read held back is never made (the connection reads no more).
	void forget_held_read() { held_read_ = nullptr; }

	// The handler on the connection's strand, as the base's own.
	template <class Handler>
	auto on_strand(Handler handler)
	{
		if constexpr (config::enable_multithreading)
			return base::get_strand()->wrap(std::move(handler));
		else
			return handler;
	}

private:
	void start_write(std::vector<boost::asio::const_buffer> parts, write_handler done)
	{
		write_parts_ = std::move(parts);
		const std::size_t len = boost::asio::buffer_size(write_parts_);
		in_flight_ += len;
		write_taken_ = 0;
		++writes_started_;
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
				++writes_done_;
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
	std::uint64_t writes_started_ = 0;
	std::uint64_t writes_done_ = 0;
	bool reading_ = false; // a read is out
	unsigned held_ = 0; // hold_reasons
	std::function<void()> held_read_; // the read asked for while held
	read_observer observer_;
};

#endif
