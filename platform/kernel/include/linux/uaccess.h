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

/* Both may fault a page in, and so sleep. */
#define copy_to_user(to, from, n) ({ \
	KSTUB_MIGHT_SLEEP("copy_to_user"); \
	kstub_copy_to_user((void *)(to), (from), (n)); \
})
#define copy_from_user(to, from, n) ({ \
	KSTUB_MIGHT_SLEEP("copy_from_user"); \
	kstub_copy_from_user((to), (const void *)(from), (n)); \
})
#endif
