/*
 * Speaks the client side of a websocket over a non-blocking socket, building frames and taking
 * apart what the server sends. After open() succeeds, pump() moves received bytes into in_,
 * parse() turns them into entries of done_, and take() hands those out. Answers to pings gather in
 * pongs_ and start only from pump(); inFrame_ and pongBegun_ keep them and the caller's frames
 * from cutting into each other. Once ended_ is set, send() and pump() return false. Nothing here
 * locks, so a client belongs to one thread at a time.
 */
#include "frame_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "raw_socket.h"
#include "silent_client.h"

namespace adversary {

namespace {

// Never negative, because poll() takes a negative timeout as waiting without end.
int msLeft(FrameClient::clock::time_point deadline)
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - FrameClient::clock::now());
	return int(std::max<long long>(left.count(), 0));
}

// Also true on an error or hang-up, which the send or recv that follows then reports.
bool waitFor(int fd, short events, int ms)
{
	pollfd p{ fd, events, 0 };
	return poll(&p, 1, ms) > 0;
}

} // namespace

FrameClient::~FrameClient()
{
	if (fd_ >= 0)
		close(fd_);
}

bool FrameClient::open(unsigned short port, std::chrono::milliseconds timeout, int receiveBuffer)
{
	const clock::time_point deadline = clock::now() + timeout;
	fd_ = connectNonBlocking(port, receiveBuffer);
	if (fd_ < 0)
		return false;
	// Writable means that the connect has finished, not that it succeeded: a failed one shows in
	// the send.
	if (!waitFor(fd_, POLLOUT, msLeft(deadline)) || !send(SilentClient::opening_request("127.0.0.1", port), deadline))
		return false;
	// the response's head, byte by byte: nothing after it is taken
	std::string head;
	while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
		char c;
		const ssize_t n = recv(fd_, &c, 1, 0);
		if (n == 1) {
			head += c;
			continue;
		}
		if (n == 0 || (errno != EAGAIN && errno != EINTR) || !waitFor(fd_, POLLIN, msLeft(deadline)))
			return false;
	}
	return head.compare(0, 12, "HTTP/1.1 101") == 0;
}

std::string FrameClient::frame(bool final, unsigned char opcode, const std::string &payload)
{
	std::string head(1, char((final ? 0x80 : 0) | opcode));
	const uint64_t length = payload.size();
	// A payload of 300 bytes needs the 2-byte form: the second byte is 0x80 | 126 = 0xFE, then
	// come 0x01 and 0x2C. Below 126 the length sits in the second byte itself and the loop does
	// not run, as shift starts at -8.
	const int bytes = length < 126 ? 0 : length <= 0xffff ? 2 : 8;
	head += char(0x80 | (bytes == 0 ? length : bytes == 2 ? 126 : 127));
	for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
		head += char(length >> shift);
	head.append(4, '\0'); // a zero mask leaves the payload as it is
	return head + payload;
}

std::size_t FrameClient::sendSome(const std::string &bytes)
{
	// a pong begun goes out whole before anything else
	if (pongBegun_) {
		pongs_.erase(0, rawSend(pongs_));
		pongBegun_ = !pongs_.empty();
		if (pongBegun_)
			return 0;
	}
	return rawSend(bytes);
}

std::size_t FrameClient::rawSend(const std::string &bytes)
{
	std::size_t sent = 0;
	while (sent < bytes.size()) {
		// MSG_NOSIGNAL makes a broken connection an error here instead of a SIGPIPE that would end
		// the process.
		const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
		if (n <= 0) {
			if (n < 0 && errno != EAGAIN && errno != EINTR)
				ended_ = true;
			break;
		}
		sent += std::size_t(n);
	}
	return sent;
}

bool FrameClient::send(const std::string &bytes, clock::time_point deadline)
{
	std::size_t sent = 0;
	while (fd_ >= 0 && !ended_) {
		// At most 1 MiB is copied per round, so a long message is not copied whole after each
		// partial write.
		sent += sendSome(bytes.substr(sent, 1 << 20));
		if (sent == bytes.size())
			return true;
		if (!ended_ && !waitFor(fd_, POLLOUT, std::min(msLeft(deadline), 50)) && clock::now() >= deadline)
			return false;
	}
	return false;
}

bool FrameClient::pump(std::chrono::milliseconds timeout, std::size_t most)
{
	if (fd_ < 0 || ended_)
		return false;
	if (!inFrame_ && !pongs_.empty()) {
		pongs_.erase(0, rawSend(pongs_));
		pongBegun_ = !pongs_.empty();
	}
	// Nothing to read in time is no failure: the connection still stands, so the answer is true.
	if (!waitFor(fd_, POLLIN, int(timeout.count())))
		return true;
	std::string buffer(std::min<std::size_t>(most, 1 << 20), '\0');
	const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
	if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
		ended_ = true;
		return false;
	}
	if (n > 0) {
		in_.append(buffer.data(), std::size_t(n));
		parse();
	}
	return true;
}

void FrameClient::parse()
{
	for (;;) {
		if (current_) {
			// Bytes past keepBytes are dropped but still counted off remaining_: an image of
			// 1000000 bytes keeps its first 65536, while length tells the full size.
			const std::size_t part = std::min(remaining_, in_.size());
			if (current_->payload.size() < keepBytes)
				current_->payload.append(in_, 0, std::min(part, keepBytes - current_->payload.size()));
			in_.erase(0, part);
			remaining_ -= part;
			if (remaining_ > 0)
				return;
			const Received r = *current_;
			current_.reset();
			if (r.opcode == 0x9)
				pongs_ += frame(true, 0xA, r.payload);
			if (r.opcode == 0x8 && !closeCode_) {
				// The code is big-endian: 0x03 0xF0 gives 1008. 1005 stands for a close frame
				// without a code.
				closeCode_ = r.payload.size() >= 2 ? (uint8_t(r.payload[0]) << 8 | uint8_t(r.payload[1])) : 1005;
				closeReason_ = r.payload.size() > 2 ? r.payload.substr(2) : std::string();
			}
			done_.push_back(r);
		}
		if (in_.size() < 2)
			return;
		const std::size_t bytes = (in_[1] & 0x7f) == 126 ? 2 : (in_[1] & 0x7f) == 127 ? 8 : 0;
		if (in_.size() < 2 + bytes)
			return;
		uint64_t length = in_[1] & 0x7f;
		if (bytes) {
			length = 0;
			for (std::size_t i = 0; i < bytes; ++i)
				length = length << 8 | uint8_t(in_[2 + i]);
		}
		current_ = Received{ (unsigned char)(in_[0] & 0x0f), std::size_t(length), {} };
		// Taken from the head alone, so a caller knows of a large message before its payload has
		// arrived.
		largestBegun_ = std::max(largestBegun_, std::size_t(length));
		remaining_ = std::size_t(length);
		in_.erase(0, 2 + bytes);
	}
}

std::vector<FrameClient::Received> FrameClient::take()
{
	std::vector<Received> taken;
	taken.swap(done_);
	return taken;
}

void FrameClient::reset()
{
	closeWithReset(fd_);
	ended_ = true;
}

} // namespace adversary
