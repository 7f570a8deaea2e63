// The raw sockets some attackers use beside the websocket clients: a
// non-blocking connect to the server and a close that leaves nothing behind.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace adversary {

// A non-blocking TCP socket connecting to 127.0.0.1:port (a receive buffer
// of receiveBuffer bytes when given); -1 when that failed at once.
inline int connectNonBlocking(unsigned short port, int receiveBuffer = 0)
{
	const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return -1;
	if (receiveBuffer > 0)
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
	sockaddr_in to{};
	to.sin_family = AF_INET;
	to.sin_port = htons(port);
	inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
	if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0 && errno != EINPROGRESS) {
		close(fd);
		return -1;
	}
	return fd;
}

// Closes the socket with a reset, so that neither side keeps it (no
// TIME_WAIT for thousands of ports, nothing for the server to wait on);
// fd is -1 afterwards.
inline void closeWithReset(int &fd)
{
	if (fd < 0)
		return;
	const linger now{ 1, 0 };
	setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
	close(fd);
	fd = -1;
}

} // namespace adversary
