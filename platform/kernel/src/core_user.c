/*
 * Stand-in core: copies between "kernel" and "user" memory of the same
 * process. They go through the kernel's process_vm_* calls so that an
 * unmapped user address gives a short copy instead of a crash.
 */
#define _GNU_SOURCE
#include <stdint.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "kstub/kstub_core.h"

#define USER_TOP 0x00007ffffffff000ull

int kstub_user_range_ok(const void *p, unsigned long n)
{
	uintptr_t a = (uintptr_t)p;

	return a + n >= a && a + n <= USER_TOP;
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
