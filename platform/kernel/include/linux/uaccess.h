/*
 * Stand-in: user memory is the same address space; a copy from or to an
 * unmapped address fails as in the kernel instead of faulting.
 */
#ifndef _KSTUB_LINUX_UACCESS_H
#define _KSTUB_LINUX_UACCESS_H
#include <linux/types.h>
#include <kstub/kstub_core.h>

#define VERIFY_READ	0
#define VERIFY_WRITE	1

/* The 4.14 form: type, address, size. */
#define access_ok(type, addr, size) \
	((void)(type), kstub_user_range_ok((const void *)(addr), (size)))

static inline unsigned long __must_check
copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return kstub_copy_to_user(to, from, n);
}

static inline unsigned long __must_check
copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return kstub_copy_from_user(to, from, n);
}
#endif
