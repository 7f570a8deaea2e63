/* Stand-in: sleeping locks. */
#ifndef _KSTUB_LINUX_MUTEX_H
#define _KSTUB_LINUX_MUTEX_H
#include <linux/types.h>
#include <kstub/kstub_core.h>

struct mutex {
	struct kstub_mutex m;
};

#define mutex_init(l)		kstub_mutex_init(&(l)->m, 0)
#define mutex_destroy(l)	kstub_mutex_destroy(&(l)->m)
static inline void mutex_lock(struct mutex *l) { kstub_mutex_lock(&l->m); }
static inline void mutex_unlock(struct mutex *l) { kstub_mutex_unlock(&l->m); }
static inline int mutex_lock_interruptible(struct mutex *l)
{
	kstub_mutex_lock(&l->m);
	return 0;
}
#endif
