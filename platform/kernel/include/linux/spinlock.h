/*
 * Stand-in: spin locks are mutexes. Interrupts and bottom halves run on
 * other threads here, so taking the lock is what keeps them out.
 */
#ifndef _KSTUB_LINUX_SPINLOCK_H
#define _KSTUB_LINUX_SPINLOCK_H
#include <linux/types.h>
#include <kstub/kstub_core.h>

typedef struct spinlock {
	struct kstub_mutex m;
} spinlock_t;

#define spin_lock_init(l)	kstub_mutex_init(&(l)->m, 0)
static inline void spin_lock(spinlock_t *l) { kstub_mutex_lock(&l->m); }
static inline void spin_unlock(spinlock_t *l) { kstub_mutex_unlock(&l->m); }
#define spin_lock_bh(l)		spin_lock(l)
#define spin_unlock_bh(l)	spin_unlock(l)
#define spin_lock_irq(l)	spin_lock(l)
#define spin_unlock_irq(l)	spin_unlock(l)
#define spin_lock_irqsave(l, flags) \
	do { spin_lock(l); (flags) = 0; } while (0)
#define spin_unlock_irqrestore(l, flags) \
	do { (void)(flags); spin_unlock(l); } while (0)
#endif
