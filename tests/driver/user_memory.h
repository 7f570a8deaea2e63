// Whether this process can read a byte at an address, without faulting.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

// The kernel reads the byte for a write to a pipe and refuses an address it
// cannot read with EFAULT; so does qemu-user, which has no process_vm_readv.
inline bool Readable(const void *p)
{
	int fds[2];

	if (pipe2(fds, O_CLOEXEC))
		throw std::runtime_error("Readable: no pipe");
	ssize_t n = write(fds[1], p, 1);
	int err = errno;
	close(fds[0]);
	close(fds[1]);
	if (n < 0 && err != EFAULT)
		throw std::runtime_error("Readable: write to a pipe failed");
	return n == 1;
}
