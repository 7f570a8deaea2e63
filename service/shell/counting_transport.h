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
//   server lets it go.
// - A lingering close: a connection that stops reading of itself has
//   refused what its peer sent (a message over the size limit, a protocol
//   error) and closes with a code; websocketpp then shuts it down as soon
//   as its close frame has gone out, without waiting for the peer's
//   answer, as it does after every close with an error code (the server
//   about to close with 1008 a flooder, or a peer that does not read its
//   replies, asks for the same). Its peer may
//   still be writing, and closing the socket with that unread would reset
//   the connection and lose the close frame. So the connection reads and
//   drops what comes (websocketpp reads no more of it), ends its side of
//   the stream once the close frame has gone out, and shuts down only at
//   the peer's end of the stream, after max_lingering_bytes, once
//   lingering_idle_ms pass in which nothing came, or lingering_time_ms
//   after the refusal at the latest (a peer on a slow line may need more
//   than the idle time for the rest of its message).
#ifndef VISION_SHELL_COUNTING_TRANSPORT_H
#define VISION_SHELL_COUNTING_TRANSPORT_H

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
	using shutdown_handler = websocketpp::transport::shutdown_handler;
	using buffer = websocketpp::transport::buffer;

	// What a connection that refused its peer's message reads and drops at
	// most: twice the largest message, so that a peer that writes a whole
	// message over the limit before it reads gets to its close frame; how
	// long it waits for more (as long as a close handshake may take), and
	// how long it lingers at most.
	static constexpr std::uint64_t max_lingering_bytes = 64'000'000;
	static constexpr long lingering_idle_ms = 5000;
	static constexpr std::chrono::milliseconds lingering_time{30000};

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

	// The write that takes the frames queued now: websocketpp moves every
	// queued message into the next write it starts.
	std::uint64_t next_write() const { return writes_started_ + 1; }
	// Whether that write is over: taken whole by the kernel, or failed.
	bool write_over(std::uint64_t write) const { return writes_done_ >= write; }

	// Reads no more frames, dropping what comes, and lingers when it shuts
	// down (see above): for a close the server is about to start while its
	// peer may still be sending. Inside a read handler the frames left in
	// that read are still handled.
	void linger()
	{
		if (!lingering_ && !shut_down_)
			start_linger();
		after_read(true);
	}

	// Holds the connection's next read back (inside its read handler: the
	// frames left in that read are still handled), until reads are let go.
	void hold_reads() { held_ = true; }
	void let_reads_go()
	{
		held_ = false;
		if (held_read_) {
			std::function<void()> read = std::move(held_read_);
			held_read_ = nullptr;
			read();
		}
	}

	// The handlers run while the connection lives: each holds it.
	void async_read_at_least(std::size_t num_bytes, char* buf, std::size_t len, read_handler handler)
	{
		if (lingering_)
			return;
		if (held_) {
			held_read_ = [this, num_bytes, buf, len, handler] {
				async_read_at_least(num_bytes, buf, len, handler);
			};
			return;
		}
		reading_ = true;
		base::async_read_at_least(num_bytes, buf, len,
					  [this, handler](const websocketpp::lib::error_code& ec, std::size_t n) {
						  reading_ = false;
						  received_ += n;
						  if (lingering_)
							  dropped_ += n;
						  handler(ec, n);
						  after_read(!ec);
					  });
	}

	// websocketpp writes its handshake's response this way; frames follow
	// once it has gone out.
	void async_write(const char* buf, std::size_t len, write_handler handler)
	{
		start_write({boost::asio::const_buffer(buf, len)},
			    [this, handler](const websocketpp::lib::error_code& ec) {
				    frames_ = true;
				    handler(ec);
				    if (!ec)
					    after_read(true);
			    });
	}

	void async_write(const std::vector<buffer>& bufs, write_handler handler)
	{
		std::vector<boost::asio::const_buffer> parts;
		bool close_frame = false;
		for (std::size_t i = 0; i < bufs.size(); ++i) {
			parts.emplace_back(bufs[i].buf, bufs[i].len);
			// each frame comes as its header and its payload
			if (i % 2 == 0 && bufs[i].len > 0 && (bufs[i].buf[0] & 0x0f) == 0x8)
				close_frame = true;
		}
		start_write(std::move(parts), [this, close_frame, handler](const websocketpp::lib::error_code& ec) {
			if (!ec && close_frame && lingering_) {
				boost::system::error_code ignored;
				base::get_raw_socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
			}
			handler(ec);
		});
	}

	void async_shutdown(shutdown_handler callback)
	{
		shut_down_ = true;
		held_read_ = nullptr;
		if (!lingering_ || linger_over_) {
			base::async_shutdown(std::move(callback));
			return;
		}
		if (std::shared_ptr<Linger> linger = linger_.lock())
			linger->shutdown = std::move(callback);
		if (!reading_ && !dropping_)
			drop_what_comes();
	}

private:
	// The shutdown asked for while lingering, held by the linger's timer
	// (the handler holds the connection: once the event loop is gone,
	// nothing must).
	struct Linger {
		shutdown_handler shutdown;
		std::chrono::steady_clock::time_point until; // the linger's end at the latest
	};

	// The handler on the connection's strand, as the base's own.
	template <class Handler>
	auto on_strand(Handler handler)
	{
		if constexpr (config::enable_multithreading)
			return base::get_strand()->wrap(std::move(handler));
		else
			return handler;
	}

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

	// After a handler of the connection's reads (the handshake's included:
	// its last read ends with the response written): when it asked for
	// nothing more to read, though its reads are not held back and it is
	// not shutting down, it has refused what its peer sent and sent a close
	// frame in answer. While lingering, someone reads until the linger
	// ends: websocketpp as long as it reads on, else this connection.
	void after_read(bool fine)
	{
		if (!lingering_) {
			if (fine && frames_ && !reading_ && !held_read_ && !shut_down_) {
				start_linger();
				drop_what_comes();
			}
			return;
		}
		if (!fine || dropped_ >= max_lingering_bytes)
			end_linger();
		else if (!reading_ && !dropping_ && !linger_over_)
			drop_what_comes();
	}

	void start_linger()
	{
		lingering_ = true;
		auto linger = std::make_shared<Linger>();
		linger->until = std::chrono::steady_clock::now() + lingering_time;
		linger_ = linger;
		arm_linger_timer(std::move(linger));
	}

	// Ends the linger when nothing came for lingering_idle_ms, or its time
	// is up; else looks again after as long.
	void arm_linger_timer(std::shared_ptr<Linger> linger)
	{
		linger_timer_ = base::set_timer(
			lingering_idle_ms, [this, linger, seen = dropped_](const websocketpp::lib::error_code& ec) {
				if (ec || linger_over_)
					return;
				if (dropped_ == seen || std::chrono::steady_clock::now() >= linger->until)
					end_linger();
				else
					arm_linger_timer(linger);
			});
	}

	void drop_what_comes()
	{
		dropping_ = true;
		drop_buffer_.resize(65536);
		base::get_raw_socket().async_read_some(
			boost::asio::buffer(drop_buffer_),
			on_strand([this, self = base::get_shared()](const boost::system::error_code& ec,
								    std::size_t n) {
				dropping_ = false;
				dropped_ += n;
				if (linger_over_)
					return; // ended by the shutdown that ended the linger
				if (ec || dropped_ >= max_lingering_bytes)
					end_linger();
				else
					drop_what_comes();
			}));
	}

	void end_linger()
	{
		if (linger_over_)
			return;
		linger_over_ = true;
		shutdown_handler callback;
		if (std::shared_ptr<Linger> linger = linger_.lock())
			callback = std::move(linger->shutdown);
		linger_timer_->cancel();
		if (callback)
			base::async_shutdown(std::move(callback));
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
	bool held_ = false;
	std::function<void()> held_read_; // the read asked for while held
	bool frames_ = false; // the handshake is over: reads are of frames
	bool shut_down_ = false;
	bool lingering_ = false;
	bool linger_over_ = false;
	bool dropping_ = false; // a read of this connection's own is out
	typename base::timer_ptr linger_timer_;
	std::weak_ptr<Linger> linger_;
	std::vector<char> drop_buffer_;
	std::uint64_t dropped_ = 0; // read while lingering
};

template <class config>
class counting_endpoint : public websocketpp::transport::asio::endpoint<config> {
public:
	using transport_con_type = counting_connection<config>;
	using transport_con_ptr = typename transport_con_type::ptr;
};

#endif
