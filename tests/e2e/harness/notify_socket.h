// A service manager's notification socket as far as readiness goes: a
// datagram socket the test listens on and passes to a program as
// NOTIFY_SOCKET.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace e2e {

class NotifySocket {
public:
	explicit NotifySocket(std::string path);
	~NotifySocket();
	NotifySocket(const NotifySocket &) = delete;
	NotifySocket &operator=(const NotifySocket &) = delete;

	const std::string &path() const { return path_; }

	// Waits for a datagram holding the line (e.g. "READY=1"); every
	// datagram received is kept in messages().
	bool waitFor(const std::string &line, std::chrono::milliseconds timeout);
	const std::vector<std::string> &messages() const { return messages_; }

private:
	std::string path_;
	int fd_ = -1;
	std::vector<std::string> messages_;
};

} // namespace e2e
