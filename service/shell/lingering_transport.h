// The metered transport with a lingering close. A connection that stops
// reading of itself has refused what its peer sent (a message over the
// size limit, a protocol error) and closes with a code; websocketpp then
// shuts it down as soon as its close frame has gone out, without waiting
// for the peer's answer, as it does after every close with an error code
// (the server, about to close with 1008 a flooder or a peer that does not
// read its replies, asks for the same). Its peer may still be writing, and
// closing the socket with that unread would reset the connection and lose
// the close frame. So the connection reads and drops what comes
// (websocketpp reads no more of it), ends its side of the stream once the
// close frame has gone out, and shuts down only at the peer's end of the
// stream, after max_lingering_bytes, once lingering_idle_ms pass in which
// nothing came, or lingering_time after the refusal at the latest (a peer
// on a slow line may need more than the idle time for the rest of its
// message).
#ifndef VISION_SHELL_LINGERING_TRANSPORT_H
#define VISION_SHELL_LINGERING_TRANSPORT_H

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "metered_transport.h"

template <class config>
class lingering_connection : public metered_connection<config> {
public:
	using base = metered_connection<config>;
	using type = lingering_connection<config>;
	using ptr = websocketpp::lib::shared_ptr<type>;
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

	using base::base;

	// Reads no more frames, dropping what comes, and lingers when it shuts
	// down: for a close the server is about to start while its peer may
	// still be sending. Inside a read handler the frames left in that read
	// are still handled.
	void linger()
	{
		if (!lingering_ && !shut_down_)
			start_linger();
		after_read(true);
	}

	// The handlers run while the connection lives: each holds it.
	void async_read_at_least(std::size_t num_bytes, char* buf, std::size_t len, read_handler handler)
	{
		if (lingering_)
			return;
		asked_ = true;
		base::async_read_at_least(num_bytes, buf, len,
					  [this, handler](const websocketpp::lib::error_code& ec, std::size_t n) {
						  asked_ = false;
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
		base::async_write(buf, len, [this, handler](const websocketpp::lib::error_code& ec) {
			frames_ = true;
			handler(ec);
			if (!ec)
				after_read(true);
		});
	}

	void async_write(const std::vector<buffer>& bufs, write_handler handler)
	{
		bool close_frame = false;
		// each frame comes as its header and its payload
		for (std::size_t i = 0; i < bufs.size(); i += 2)
			if (bufs[i].len > 0 && (bufs[i].buf[0] & 0x0f) == 0x8)
				close_frame = true;
		base::async_write(bufs, [this, close_frame, handler](const websocketpp::lib::error_code& ec) {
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
		if (!lingering_ || linger_over_) {
			base::async_shutdown(std::move(callback));
			return;
		}
		if (std::shared_ptr<Linger> linger = linger_.lock())
			linger->shutdown = std::move(callback);
		if (!base::reading() && !dropping_)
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

	// After a handler of the connection's reads (the handshake's included:
	// its last read ends with the response written): when it asked for
	// nothing more to read, though it is not shutting down, it has refused
	// what its peer sent and sent a close frame in answer. While
	// lingering, someone reads until the linger ends: websocketpp as long
	// as its read is out, else this connection.
	void after_read(bool fine)
	{
		if (!lingering_) {
			if (fine && frames_ && !asked_ && !shut_down_) {
				start_linger();
				drop_what_comes();
			}
			return;
		}
		if (!fine || dropped_ >= max_lingering_bytes)
			end_linger();
		else if (!base::reading() && !dropping_ && !linger_over_)
			drop_what_comes();
	}

	void start_linger()
	{
		lingering_ = true;
		base::forget_held_read();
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
			base::on_strand([this, self = base::get_shared()](const boost::system::error_code& ec,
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

	bool asked_ = false; // websocketpp asked for a read that has not ended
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

#endif
