// Whether this process can read a byte at an address, without faulting.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

inline bool Readable(const void *p)
{
	char c;
	struct iovec local = { &c, 1 }, remote = { const_cast<void *>(p), 1 };

	return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1;
}
