/* Stand-in: sleeping locks; taking one in atomic context aborts. */
#ifndef _KSTUB_LINUX_MUTEX_H
#define _KSTUB_LINUX_MUTEX_H
#include <linux/types.h>
#include <kstub/kstub_core.h>

/* Wraps the core's mutex and puts the sleep check ahead of each lock call, so a lock taken in
   atomic context is reported even when it is free. The locks are set up as non-recursive. */
struct mutex {
	struct kstub_mutex m;
};

#define mutex_init(l)		kstub_mutex_init(&(l)->m, 0)
#define mutex_destroy(l)	kstub_mutex_destroy(&(l)->m)
#define mutex_lock(l) \
	do { KSTUB_MIGHT_SLEEP("mutex_lock"); kstub_mutex_lock(&(l)->m); } while (0)
/* The value is a constant 0: a signal does not end this wait, and a caller's branch for an
   interrupted lock is not taken. */
#define mutex_lock_interruptible(l) ({ \
	KSTUB_MIGHT_SLEEP("mutex_lock_interruptible"); \
	kstub_mutex_lock(&(l)->m); \
	0; \
})
static inline void mutex_unlock(struct mutex *l) { kstub_mutex_unlock(&l->m); }
#endif
