/*
 * Stand-in core: copies between "kernel" and "user" memory of the same
 * process. They go through the kernel's process_vm_* calls so that an
 * unmapped user address gives a short copy instead of a crash; where those
 * are missing (qemu-user), through a pipe, whose read and write refuse a bad
 * address just as well.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "kstub/kstub_core.h"

#define USER_TOP 0x00007ffffffff000ull

int kstub_user_range_ok(const void *p, unsigned long n)
{
	uintptr_t a = (uintptr_t)p;

	return a + n >= a && (uint64_t)a + n <= USER_TOP;
}

/* Copies len bytes (at most a page) through a pipe; len, or -1. */
static ssize_t pipe_copy(void *dst, const void *src, size_t len)
{
	int p[2];
	ssize_t got = -1;

	if (pipe2(p, O_CLOEXEC))
		return -1;
	if (write(p[1], src, len) == (ssize_t)len)
		got = read(p[0], dst, len);
	close(p[0]);
	close(p[1]);
	return got;
}

/* Copies chunk by chunk up to page boundaries; returns bytes not copied. */
static unsigned long vm_copy(void *local, void *remote, unsigned long n,
			     int to_remote)
{
	unsigned long done = 0;

	while (done < n) {
		uintptr_t r = (uintptr_t)remote + done;
		unsigned long chunk = KSTUB_PAGE_SIZE - (r % KSTUB_PAGE_SIZE);
		struct iovec l, rv;
		ssize_t got;

		if (chunk > n - done)
			chunk = n - done;
		l.iov_base = (char *)local + done;
		l.iov_len = chunk;
		rv.iov_base = (void *)r;
		rv.iov_len = chunk;
		got = to_remote ? process_vm_writev(getpid(), &l, 1, &rv, 1, 0)
				: process_vm_readv(getpid(), &l, 1, &rv, 1, 0);
		if (got < 0 && errno == ENOSYS)
			got = to_remote ? pipe_copy(rv.iov_base, l.iov_base, chunk)
					: pipe_copy(l.iov_base, rv.iov_base, chunk);
		if (got != (ssize_t)chunk)
			break;
		done += chunk;
	}
	return n - done;
}

unsigned long kstub_copy_to_user(void *to, const void *from, unsigned long n)
{
	if (!kstub_user_range_ok(to, n))
		return n;
	return vm_copy((void *)from, to, n, 1);
}

unsigned long kstub_copy_from_user(void *to, const void *from,
				   unsigned long n)
{
	unsigned long left;

	if (!kstub_user_range_ok(from, n)) {
		memset(to, 0, n);
		return n;
	}
	left = vm_copy(to, (void *)from, n, 0);
	if (left)
		memset((char *)to + (n - left), 0, left);
	return left;
}
