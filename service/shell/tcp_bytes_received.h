// How much a TCP peer has sent: a peer still sending a long message is
// alive, though its answer to a ping waits behind that message.
#ifndef VISION_SHELL_TCP_BYTES_RECEIVED_H
#define VISION_SHELL_TCP_BYTES_RECEIVED_H

#include <cstdint>
#include <optional>

// Bytes the kernel has received on the connected TCP socket fd (Linux 4.1
// and later); none when it cannot tell.
std::optional<std::uint64_t> tcp_bytes_received(int fd);

#endif
