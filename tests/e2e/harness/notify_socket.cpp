/*
 * Receives the readiness datagrams that a started program sends to the bound path. waitFor() keeps
 * each datagram it reads in messages_ and searches those first, so a line that arrived during an
 * earlier wait is still found.
 */
#include "notify_socket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {

NotifySocket::NotifySocket(std::string path) : path_(std::move(path))
{
	struct sockaddr_un a = {};

	// Strictly smaller, to leave room for the terminating zero.
	if (path_.size() >= sizeof(a.sun_path))
		throw std::runtime_error("notify socket path too long: " + path_);
	a.sun_family = AF_UNIX;
	strcpy(a.sun_path, path_.c_str());
	// bind fails on a path that already exists, such as a leftover socket file.
	unlink(path_.c_str());
	fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0)
		throw std::runtime_error("notify socket: " + std::string(strerror(errno)));
}

NotifySocket::~NotifySocket()
{
	if (fd_ >= 0)
		close(fd_);
	unlink(path_.c_str());
}

// Compares whole lines: "STATUS=up\nREADY=1" holds "READY=1", while "READY=10" does not.
static bool holdsLine(const std::string &msg, const std::string &line)
{
	size_t pos = 0;

	while (pos <= msg.size()) {
		size_t nl = msg.find('\n', pos);
		if (msg.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) == line)
			return true;
		if (nl == std::string::npos)
			return false;
		pos = nl + 1;
	}
	return false;
}

bool NotifySocket::waitFor(const std::string &line, std::chrono::milliseconds timeout)
{
	auto end = std::chrono::steady_clock::now() + timeout;

	for (const auto &m : messages_)
		if (holdsLine(m, line))
			return true;
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			end - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		struct pollfd p = { fd_, POLLIN, 0 };
		// A time-out or an interrupted poll goes back to the deadline check, which ends the loop.
		if (poll(&p, 1, (int)left.count()) <= 0)
			continue;
		char buf[4096];
		ssize_t n = recv(fd_, buf, sizeof(buf), 0);
		if (n <= 0)
			continue;
		messages_.emplace_back(buf, (size_t)n);
		if (holdsLine(messages_.back(), line))
			return true;
	}
}

} // namespace e2e
