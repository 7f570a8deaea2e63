/*
 * Speaks the websocket protocol by hand over a TCP socket, so that a test decides when bytes are
 * sent and read. Frames are built by frame_head and masked_frame, and most transfers go through
 * read and write, which hand one asynchronous operation to complete and wait for it under a
 * deadline. Two paths send on the bare descriptor instead: the background sender, so that it can
 * run beside the reads, and fill_with_texts, which must not wait. A connection is made with
 * connect or open before anything is sent.
 */
#include "silent_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <thread>
#include <cstdint>

using boost::asio::ip::tcp;

namespace {

// The head of a client's frame: final, the opcode, the length in its
// shortest form (as the protocol requires), masked with a zero mask (which
// leaves the payload as it is).
std::string frame_head(unsigned char opcode, uint64_t length, bool fin = true)
{
	std::string head(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
	// The length 125 fits in the second byte itself; 300 is written as 126 and the bytes 0x01
	// 0x2c; 70000 as 127 and eight bytes.
	const int bytes = length < 126 ? 0 : length <= 0xffff ? 2 : 8;
	head += static_cast<char>(0x80 | (bytes == 0 ? length : bytes == 2 ? 126 : 127));
	// High byte first. Without extra bytes the shift starts at -8 and the loop does not run.
	for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
		head += static_cast<char>(length >> shift);
	head.append(4, '\0');
	return head;
}

std::string masked_frame(unsigned char opcode, const std::string& payload)
{
	return frame_head(opcode, payload.size()) + payload;
}

} // namespace

SilentClient::SilentClient() : socket_(io_) {}

SilentClient::~SilentClient()
{
	stop_sending();
}

void SilentClient::start_sending(std::string bytes)
{
	// Assigning to a thread that is still joinable would end the process, and the old sender must
	// not touch the flag and count reset below.
	stop_sending();
	stop_sending_ = false;
	sent_whole_ = 0;
	// The thread uses only the descriptor, leaving socket_ to the reads; the descriptor must stay
	// open until the thread is joined.
	const int fd = socket_.native_handle();
	sender_ = std::thread([this, fd, bytes = std::move(bytes)] {
		std::size_t at = 0;
		while (!stop_sending_) {
			pollfd writable{fd, POLLOUT, 0};
			// The short wait lets the loop see stop_sending_ within about 10 ms even when the peer
			// takes nothing.
			if (::poll(&writable, 1, 10) <= 0)
				continue;
			if (writable.revents & (POLLERR | POLLHUP | POLLNVAL))
				return;
			// MSG_DONTWAIT keeps the thread from blocking where stop_sending could not end it;
			// MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE.
			const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
			if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
				continue;
			if (n <= 0)
				return;
			at += std::size_t(n);
			// Only a copy that went out to its last byte counts; one cut short by stopping does
			// not.
			if (at == bytes.size()) {
				at = 0;
				++sent_whole_;
			}
		}
	});
}

std::size_t SilentClient::stop_sending()
{
	// Works without a sender too, and may be called twice. After the join the count no longer
	// changes.
	stop_sending_ = true;
	if (sender_.joinable())
		sender_.join();
	return sent_whole_;
}

template <class Start>
boost::system::error_code SilentClient::complete(Start start, clock::time_point deadline)
{
	boost::system::error_code result;
	bool done = false;
	// The handler writes to locals of this call, so the function must not return before it has
	// run. It runs only inside the run calls below, on this thread.
	start([&](const boost::system::error_code& ec, auto&&...) {
		result = ec;
		done = true;
	});
	// An io_context that ran out of work stays stopped; without the restart the next run would
	// return at once.
	io_.restart();
	io_.run_until(deadline);
	if (done)
		return result;
	boost::system::error_code ignored;
	// After the deadline the operation still refers to the caller's buffer and to the locals here,
	// so it is cancelled and run to its end before returning.
	socket_.cancel(ignored);
	io_.restart();
	io_.run(); // the cancelled operation ends
	return boost::asio::error::timed_out;
}

// The error code is true on failure, hence the negation. A read that times out may already have
// taken some of the bytes, so the place in the stream is lost.
bool SilentClient::read(void* to, std::size_t size, clock::time_point deadline)
{
	return !complete([&](auto handler) { boost::asio::async_read(socket_, boost::asio::buffer(to, size), handler); },
			 deadline);
}

bool SilentClient::write(const void* from, std::size_t size, clock::time_point deadline)
{
	return !complete(
		[&](auto handler) { boost::asio::async_write(socket_, boost::asio::buffer(from, size), handler); },
		deadline);
}

std::string SilentClient::opening_request(const std::string& host, unsigned short port,
					  const std::string& more_headers)
{
	return "GET / HTTP/1.1\r\n"
	       "Host: " + host + ":" + std::to_string(port) + "\r\n"
	       "Upgrade: websocket\r\n"
	       "Connection: Upgrade\r\n"
	       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
	       "Sec-WebSocket-Version: 13\r\n" +
	       more_headers + "\r\n";
}

bool SilentClient::connect(const std::string& host, unsigned short port, std::chrono::milliseconds timeout,
			   const std::string& from)
{
	tcp::endpoint server(boost::asio::ip::make_address(host), port);
	socket_.open(server.protocol());
	// Set before connecting, since the window offered to the peer is settled during the TCP
	// handshake.
	socket_.set_option(boost::asio::socket_base::receive_buffer_size(4096));
	if (!from.empty()) {
		boost::system::error_code ec;
		// Port 0 leaves the choice of the local port to the system.
		socket_.bind(tcp::endpoint(boost::asio::ip::make_address(from), 0), ec);
		if (ec)
			return false;
	}
	return !complete([&](auto handler) { socket_.async_connect(server, handler); }, clock::now() + timeout);
}

bool SilentClient::send_request(const std::string& text)
{
	return write(text.data(), text.size(), clock::now() + write_wait);
}

std::optional<std::string> SilentClient::request(const std::string& text, std::chrono::milliseconds timeout)
{
	if (!send_request(text))
		return std::nullopt;
	return read_response(timeout);
}

std::optional<std::string> SilentClient::read_response(std::chrono::milliseconds timeout)
{
	const clock::time_point deadline = clock::now() + timeout;
	// Read the response byte by byte so that nothing after it is taken.
	std::string response;
	char c;
	// The size limit ends the loop on a head that never finishes; what was read so far is then
	// returned.
	while (response.size() < 4096 && response.find("\r\n\r\n") == std::string::npos) {
		if (!read(&c, 1, deadline))
			return std::nullopt;
		response += c;
	}
	return response;
}

bool SilentClient::open(const std::string& host, unsigned short port, std::chrono::milliseconds timeout)
{
	if (!connect(host, port, timeout))
		return false;
	std::optional<std::string> response = request(opening_request(host, port), timeout);
	// The 12 characters compared are the version and status; a shorter response does not match.
	return response && response->compare(0, 12, "HTTP/1.1 101") == 0;
}

unsigned short SilentClient::local_port() const
{
	return socket_.local_endpoint().port();
}

void SilentClient::shutdown_send()
{
	boost::system::error_code ignored;
	socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void SilentClient::reset()
{
	// The sender must be gone before its descriptor is closed, as the number could be given to
	// another file.
	stop_sending();
	boost::system::error_code ignored;
	// With a linger time of zero, close drops unsent data and sends a reset instead of the usual
	// end of stream.
	socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
	socket_.close(ignored);
}

bool SilentClient::send_binary_start(uint64_t length, std::size_t sent, std::chrono::milliseconds timeout)
{
	// No more than the announced length is sent: length 1000 with sent 10 leaves the server
	// waiting for 990 bytes, which send_payload can supply.
	const std::string frame = frame_head(0x2, length) + std::string(std::min<uint64_t>(sent, length), 'x');
	return write(frame.data(), frame.size(), clock::now() + timeout);
}

bool SilentClient::send_payload(std::size_t bytes)
{
	const std::string payload(bytes, 'x');
	return write(payload.data(), payload.size(), clock::now() + write_wait);
}

bool SilentClient::send_paced(std::size_t bytes, std::size_t rate)
{
	constexpr auto tick = std::chrono::milliseconds(100);
	// At 50000 bytes a second a step is 5000 bytes. Rates below 10 still send one byte a tick, so
	// the loop always moves on.
	const std::size_t step = std::max<std::size_t>(rate / 10, 1);
	clock::time_point next = clock::now();
	for (std::size_t sent = 0; sent < bytes; sent += step) {
		if (!send_payload(std::min(step, bytes - sent)))
			return false;
		// Counted from the planned time, not from now, so the time spent writing does not slow the
		// pace.
		next += tick;
		std::this_thread::sleep_until(next); // the pace, not a wait for an event
	}
	return true;
}

bool SilentClient::send_text(const std::string& text)
{
	const std::string frame = masked_frame(0x1, text);
	return write(frame.data(), frame.size(), clock::now() + write_wait);
}

bool SilentClient::send_close(int code)
{
	// The code goes high byte first: 1000 is 0x03 0xe8.
	return send_control(0x8, {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)});
}

std::size_t SilentClient::flood(const std::function<std::string(std::size_t)>& message,
				std::chrono::milliseconds duration, const std::function<bool()>& done)
{
	const clock::time_point deadline = clock::now() + duration;
	std::size_t sent = 0;
	// An empty done is allowed here and means no early end; ping_flood and repeat call theirs
	// unchecked.
	while (clock::now() < deadline && !(done && done())) {
		const std::string frame = masked_frame(0x1, message(sent));
		// A write cut off by the deadline may leave part of a frame sent, and that message is not
		// counted.
		if (!write(frame.data(), frame.size(), deadline))
			break;
		++sent;
	}
	return sent;
}

std::size_t SilentClient::fill_with_texts(const std::string& text)
{
	std::string frames;
	for (int i = 0; i < 256; ++i)
		frames += masked_frame(0x1, text);
	std::size_t sent = 0;
	for (;;) {
		const ssize_t n = ::send(socket_.native_handle(), frames.data(), frames.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
		if (n <= 0)
			return sent;
		sent += static_cast<std::size_t>(n);
		// A short count means the kernel's buffer is full. The stream may then stand in the middle
		// of a frame.
		if (static_cast<std::size_t>(n) < frames.size())
			return sent;
	}
}

std::size_t SilentClient::ping_flood(std::size_t payload_size, std::chrono::milliseconds duration,
				     const std::function<bool()>& done)
{
	constexpr std::size_t per_write = 256;
	std::string frames;
	for (std::size_t i = 0; i < per_write; ++i)
		frames += masked_frame(0x9, std::string(payload_size, 'p'));
	const clock::time_point deadline = clock::now() + duration;
	std::size_t sent = 0;
	// The count grows by 256 for each whole write; pings from a write that failed are left out.
	while (clock::now() < deadline && !done() && write(frames.data(), frames.size(), deadline))
		sent += per_write;
	return sent;
}

bool SilentClient::send_control(unsigned char opcode, const std::string& payload)
{
	const std::string frame = masked_frame(opcode, payload);
	return write(frame.data(), frame.size(), clock::now() + write_wait);
}

std::string SilentClient::frame(unsigned char opcode, bool fin, const std::string& payload)
{
	// Unlike masked_frame this can leave the final bit off, for messages sent in fragments.
	return frame_head(opcode, payload.size(), fin) + payload;
}

bool SilentClient::send_raw(const std::string& bytes, std::chrono::milliseconds timeout)
{
	return write(bytes.data(), bytes.size(), clock::now() + timeout);
}

std::size_t SilentClient::repeat(const std::string& bytes, std::chrono::milliseconds duration,
				 const std::function<bool()>& done)
{
	const clock::time_point deadline = clock::now() + duration;
	std::size_t sent = 0;
	while (clock::now() < deadline && !done() && write(bytes.data(), bytes.size(), deadline))
		++sent;
	return sent;
}

bool SilentClient::send_pings(std::size_t count)
{
	std::string frames;
	for (std::size_t i = 0; i < count; ++i)
		frames += masked_frame(0x9, "");
	return write(frames.data(), frames.size(), clock::now() + write_wait);
}

bool SilentClient::read_paced(char* to, std::size_t size, std::size_t rate, clock::time_point& next,
			      clock::time_point deadline)
{
	const std::size_t step = std::max<std::size_t>(rate / 10, 1);
	while (size > 0) {
		std::this_thread::sleep_until(next); // the pace, not a wait for an event
		// A late reader catches up, because next moves by fixed steps. At 50000 bytes a second,
		// 12000 bytes are read as 5000, 5000 and 2000.
		next += std::chrono::milliseconds(100);
		const std::size_t part = std::min(step, size);
		if (!read(to, part, deadline))
			return false;
		to += part;
		size -= part;
	}
	return true;
}

std::optional<SilentClient::Frame> SilentClient::read_frame(std::chrono::milliseconds timeout, std::size_t rate)
{
	const clock::time_point deadline = clock::now() + timeout;
	clock::time_point next = clock::now();
	// Head, length and payload share next and the deadline, so the pace runs on across the parts
	// of a frame.
	auto take = [&](void* to, std::size_t size) {
		return rate ? read_paced(static_cast<char*>(to), size, rate, next, deadline) : read(to, size, deadline);
	};
	unsigned char head[2];
	if (!take(head, 2))
		return std::nullopt;
	uint64_t length = head[1] & 0x7f; // a server's frames are not masked
	if (length >= 126) {
		unsigned char wide[8];
		const std::size_t bytes = length == 126 ? 2 : 8;
		if (!take(wide, bytes))
			return std::nullopt;
		// The marker 126 or 127 gives way to the real length, high byte first: 0x01 0x2c becomes
		// 300.
		length = 0;
		for (std::size_t i = 0; i < bytes; ++i)
			length = length << 8 | wide[i];
	}
	// The final bit is masked away, so a fragment comes back like a whole frame.
	Frame frame{static_cast<unsigned char>(head[0] & 0x0f), std::string(length, '\0')};
	if (length > 0 && !take(frame.payload.data(), frame.payload.size()))
		return std::nullopt;
	return frame;
}

std::optional<SilentClient::Frame> SilentClient::read_message(std::chrono::milliseconds timeout, std::size_t rate)
{
	while (std::optional<Frame> frame = read_frame(timeout, rate)) {
		if (frame->opcode == 0x1 || frame->opcode == 0x2)
			return frame;
		if (frame->opcode == 0x8)
			return std::nullopt;
		// The pong must carry the ping's payload. Pongs and continuation frames are passed over.
		if (frame->opcode == 0x9 && !send_control(0xA, frame->payload))
			return std::nullopt;
	}
	return std::nullopt;
}

std::optional<std::size_t> SilentClient::skip_some(std::size_t most, std::chrono::milliseconds timeout)
{
	std::string buffer(most, '\0');
	std::size_t got = 0;
	const boost::system::error_code ec = complete(
		[&](auto handler) {
			// The handler from complete takes only the error, so this one notes the byte count
			// first. It holds a copy because it runs after the starting lambda has returned.
			socket_.async_read_some(boost::asio::buffer(buffer),
						[&got, handler](const boost::system::error_code& e, std::size_t n) {
							got = n;
							handler(e);
						});
		},
		clock::now() + timeout);
	if (ec == boost::asio::error::timed_out)
		return 0;
	if (ec)
		return std::nullopt;
	return got;
}

std::optional<int> SilentClient::drain_until_close(std::chrono::milliseconds timeout)
{
	std::optional<int> code = read_until_close(timeout);
	// Answer it, so the server need not wait out its close handshake.
	if (code)
		send_close(*code);
	return code;
}

std::optional<int> SilentClient::read_until_close(std::chrono::milliseconds timeout)
{
	const clock::time_point deadline = clock::now() + timeout;
	for (;;) {
		// The timeout covers all frames together, so each gets only what is left, never less than
		// zero.
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
		std::optional<Frame> frame = read_frame(std::max(left, std::chrono::milliseconds(0)));
		if (!frame)
			return std::nullopt;
		// A close frame without a code gives none, just as a lost connection does.
		if (frame->opcode == 0x8)
			return frame->close_code();
	}
}
