/*
 * Stand-in: spin locks. Interrupts and bottom halves run on other threads
 * here, so a pthread mutex underneath is what keeps them out; holding the
 * lock (and disabling bottom halves or interrupts with it) makes the thread
 * atomic, so a sleeping call under it aborts as the kernel would report it.
 */
#ifndef _KSTUB_LINUX_SPINLOCK_H
#define _KSTUB_LINUX_SPINLOCK_H
#include <linux/types.h>
#include <kstub/kstub_core.h>

typedef struct spinlock {
	struct kstub_mutex m;
} spinlock_t;

#define spin_lock_init(l)	kstub_mutex_init(&(l)->m, 0)

static inline void kstub_spin_lock(spinlock_t *l, const char *what)
{
	kstub_mutex_lock(&l->m);
	kstub_atomic_enter(what);
}

static inline void kstub_spin_unlock(spinlock_t *l)
{
	kstub_atomic_exit();
	kstub_mutex_unlock(&l->m);
}

static inline void spin_lock(spinlock_t *l)
{
	kstub_spin_lock(l, "spin lock held");
}
static inline void spin_unlock(spinlock_t *l) { kstub_spin_unlock(l); }
static inline void spin_lock_bh(spinlock_t *l)
{
	kstub_spin_lock(l, "spin lock held, bottom halves off");
}
static inline void spin_unlock_bh(spinlock_t *l) { kstub_spin_unlock(l); }
static inline void spin_lock_irq(spinlock_t *l)
{
	kstub_spin_lock(l, "spin lock held, interrupts off");
}
static inline void spin_unlock_irq(spinlock_t *l) { kstub_spin_unlock(l); }
#define spin_lock_irqsave(l, flags) \
	do { spin_lock_irq(l); (flags) = 0; } while (0)
#define spin_unlock_irqrestore(l, flags) \
	do { (void)(flags); spin_unlock_irq(l); } while (0)
#endif
