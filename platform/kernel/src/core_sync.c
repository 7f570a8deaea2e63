/*
 * Stand-in core: heap, locks, wait queues and signals, delays, faults.
 * Built against the C library; the kernel headers reach it through
 * kstub_core.h.
 */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kstub/kstub_core.h"

_Static_assert(sizeof(pthread_mutex_t) <= sizeof(struct kstub_mutex),
	       "kstub_mutex too small");

/*
 * kmalloc memory suits every structure of the stand-in, also those holding
 * a kstub_mutex; a 32-bit C library's malloc aligns to 8 bytes only.
 */
void *kstub_malloc(size_t n)
{
	void *p;

	return posix_memalign(&p, _Alignof(struct kstub_mutex), n ? n : 1) ? NULL : p;
}

void *kstub_zalloc(size_t n)
{
	void *p = kstub_malloc(n);

	if (p)
		memset(p, 0, n ? n : 1);
	return p;
}

void kstub_free(void *p)
{
	free(p);
}

static pthread_mutex_t *pm(struct kstub_mutex *m)
{
	return (pthread_mutex_t *)(void *)m->opaque;
}

void kstub_mutex_init(struct kstub_mutex *m, int recursive)
{
	pthread_mutexattr_t a;

	pthread_mutexattr_init(&a);
	if (recursive)
		pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
	pthread_mutex_init(pm(m), &a);
	pthread_mutexattr_destroy(&a);
}

void kstub_mutex_destroy(struct kstub_mutex *m)
{
	pthread_mutex_destroy(pm(m));
}

void kstub_mutex_lock(struct kstub_mutex *m)
{
	pthread_mutex_lock(pm(m));
}

void kstub_mutex_unlock(struct kstub_mutex *m)
{
	pthread_mutex_unlock(pm(m));
}

/* --- wait queues and signals --- */

#define SIG_SLOTS 64

static pthread_mutex_t wait_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wait_cond = PTHREAD_COND_INITIALIZER;
static struct {
	pthread_t thread;
	int pending;
} sig_tab[SIG_SLOTS];

void kstub_wait_lock(void)
{
	pthread_mutex_lock(&wait_lock);
}

void kstub_wait_unlock(void)
{
	pthread_mutex_unlock(&wait_lock);
}

/* Under the wait lock: consumes the calling thread's pending signal. */
static int take_signal_locked(void)
{
	pthread_t self = pthread_self();
	int i;

	for (i = 0; i < SIG_SLOTS; i++) {
		if (sig_tab[i].pending &&
		    pthread_equal(sig_tab[i].thread, self)) {
			sig_tab[i].pending = 0;
			return 1;
		}
	}
	return 0;
}

int kstub_wait_sleep(int interruptible)
{
	if (interruptible && take_signal_locked())
		return 1;
	pthread_cond_wait(&wait_cond, &wait_lock);
	return interruptible && take_signal_locked();
}

void kstub_wait_wake_all(void)
{
	pthread_mutex_lock(&wait_lock);
	pthread_cond_broadcast(&wait_cond);
	pthread_mutex_unlock(&wait_lock);
}

void kstub_task_signal(unsigned long thread)
{
	pthread_t t = (pthread_t)thread;
	int i, free_slot = -1;

	pthread_mutex_lock(&wait_lock);
	for (i = 0; i < SIG_SLOTS; i++) {
		if (sig_tab[i].pending && pthread_equal(sig_tab[i].thread, t))
			break;
		if (!sig_tab[i].pending && free_slot < 0)
			free_slot = i;
	}
	if (i == SIG_SLOTS && free_slot >= 0) {
		sig_tab[free_slot].thread = t;
		sig_tab[free_slot].pending = 1;
	}
	pthread_cond_broadcast(&wait_cond);
	pthread_mutex_unlock(&wait_lock);
}

/* --- delays --- */

static unsigned int delay_pct = 100;

void kstub_set_delay_scale(unsigned int percent)
{
	__atomic_store_n(&delay_pct, percent, __ATOMIC_RELAXED);
}

void kstub_udelay(unsigned long us)
{
	unsigned long long ns = (unsigned long long)us * 1000ull *
				__atomic_load_n(&delay_pct, __ATOMIC_RELAXED) / 100;
	struct timespec ts = {
		.tv_sec = (time_t)(ns / 1000000000ull),
		.tv_nsec = (long)(ns % 1000000000ull),
	};

	while (nanosleep(&ts, &ts) != 0)
		;
}

void kstub_msleep(unsigned int ms)
{
	kstub_udelay((unsigned long)ms * 1000ul);
}

/* --- fault injection --- */

static pthread_mutex_t fault_lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
	unsigned int after;
	unsigned int count;
} faults[KSTUB_FAULT_COUNT];

void kstub_fault_inject(enum kstub_fault f, unsigned int after,
			unsigned int count)
{
	if ((unsigned int)f >= KSTUB_FAULT_COUNT)
		return;
	pthread_mutex_lock(&fault_lock);
	faults[f].after = after;
	faults[f].count = count;
	pthread_mutex_unlock(&fault_lock);
}

void kstub_fault_clear(void)
{
	pthread_mutex_lock(&fault_lock);
	memset(faults, 0, sizeof(faults));
	pthread_mutex_unlock(&fault_lock);
}

int kstub_fault_hit(enum kstub_fault f)
{
	int hit = 0;

	pthread_mutex_lock(&fault_lock);
	if (faults[f].count) {
		if (faults[f].after) {
			faults[f].after--;
		} else {
			faults[f].count--;
			hit = 1;
		}
	}
	pthread_mutex_unlock(&fault_lock);
	return hit;
}
