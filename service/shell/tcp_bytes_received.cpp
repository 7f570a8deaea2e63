// The kernel's own struct tcp_info (the C library's lacks the byte counts);
// kept out of every file that includes the C library's <netinet/tcp.h>,
// which defines a struct of the same name.
#include "tcp_bytes_received.h"

#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::optional<std::uint64_t> tcp_bytes_received(int fd)
{
	struct tcp_info info = {};
	socklen_t size = sizeof info;
	if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
	    size < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
		return std::nullopt;
	return info.tcpi_bytes_received;
}
