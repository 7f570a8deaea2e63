/*
 * Stand-in core: heap, locks, wait queues and signals, delays, faults.
 * Built against the C library; the kernel headers reach it through
 * kstub_core.h.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kstub/kstub_core.h"

/* Implements the heap, locks, sleeping, delays and fault injection on top of pthreads. Each thread
   counts its own nested atomic contexts, and kstub_might_sleep aborts when that count is not zero.
   Waiters test their condition under the one wait lock and give it up only inside
   kstub_wait_sleep, while wakers broadcast under the same lock. The soft-interrupt thread compares
   a kick counter with the last value it saw, so kicks are remembered while it is busy. */
_Static_assert(sizeof(pthread_mutex_t) <= sizeof(struct kstub_mutex),
	       "kstub_mutex too small");

/*
 * kmalloc memory suits every structure of the stand-in, also those holding
 * a kstub_mutex; a 32-bit C library's malloc aligns to 8 bytes only.
 */
void *kstub_malloc(size_t n)
{
	void *p;

	/* posix_memalign reports failure through its return value, so p is used only when that is 0. A
	   size of 0 is raised to 1 to get a real block. */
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
	/* The pthread mutex lives inside the opaque bytes; the size assertion above guarantees that it
	   fits. */
	return (pthread_mutex_t *)(void *)m->opaque;
}

/* Locks the driver initialises check their use: a recursive lock or an
 * unlock by a thread that does not hold the lock aborts, as lockdep would
 * report it. */
void kstub_mutex_init(struct kstub_mutex *m, int recursive)
{
	pthread_mutexattr_t a;

	pthread_mutexattr_init(&a);
	/* The error-checking type returns EDEADLK and EPERM, which the lock and unlock functions below
	   turn into aborts. A recursive lock lets its owner lock again. */
	pthread_mutexattr_settype(&a, recursive ? PTHREAD_MUTEX_RECURSIVE
						: PTHREAD_MUTEX_ERRORCHECK);
	pthread_mutex_init(pm(m), &a);
	pthread_mutexattr_destroy(&a);
}

void kstub_mutex_destroy(struct kstub_mutex *m)
{
	pthread_mutex_destroy(pm(m));
}

static void lock_bug(const char *what)
{
	fprintf(stderr, "BUG: %s\n", what);
	fflush(stderr);
	abort();
}

void kstub_mutex_lock(struct kstub_mutex *m)
{
	if (pthread_mutex_lock(pm(m)) == EDEADLK)
		lock_bug("recursive locking: the thread already holds this lock");
}

void kstub_mutex_unlock(struct kstub_mutex *m)
{
	if (pthread_mutex_unlock(pm(m)) == EPERM)
		lock_bug("unlock of a lock this thread does not hold");
}

/* --- atomic context --- */

#define ATOMIC_NEST_MAX 16

/* Per thread: what made it atomic, innermost last. */
static __thread struct {
	int depth;
	const char *what[ATOMIC_NEST_MAX];
	int in_hook;
} ctx;

static void (*sleep_hook)(const char *call, void *hook_ctx);
static void *sleep_hook_ctx;

void kstub_atomic_enter(const char *what)
{
	/* Past 16 levels the reason is dropped but the depth still counts, so enter and exit stay
	   balanced. */
	if (ctx.depth < ATOMIC_NEST_MAX)
		ctx.what[ctx.depth] = what;
	ctx.depth++;
}

void kstub_atomic_exit(void)
{
	if (ctx.depth == 0)
		lock_bug("atomic context left more often than entered");
	ctx.depth--;
}

int kstub_in_atomic(void)
{
	return ctx.depth;
}

void kstub_might_sleep(const char *call, const char *file, int line)
{
	void (*hook)(const char *, void *);

	if (ctx.depth) {
		/* Picks the innermost recorded reason: depth 3 reads entry 2, and depth 20 reads entry 15,
		   the last one stored. */
		int top = ctx.depth <= ATOMIC_NEST_MAX ? ctx.depth - 1
						       : ATOMIC_NEST_MAX - 1;

		fprintf(stderr,
			"BUG: sleeping function called from invalid context at %s:%d\n"
			"%s() called in atomic context: %s (depth %d)\n",
			file, line, call, ctx.what[top], ctx.depth);
		fflush(stderr);
		abort();
	}
	hook = __atomic_load_n(&sleep_hook, __ATOMIC_ACQUIRE);
	/* The per-thread flag stops endless recursion when the hook itself calls something that may
	   sleep. */
	if (hook && !ctx.in_hook) {
		ctx.in_hook = 1;
		hook(call, __atomic_load_n(&sleep_hook_ctx, __ATOMIC_ACQUIRE));
		ctx.in_hook = 0;
	}
}

void kstub_set_might_sleep_hook(void (*hook)(const char *call, void *ctx),
				void *hook_ctx)
{
	/* The context is stored before the hook, so a thread that sees the new hook also sees its
	   context. */
	__atomic_store_n(&sleep_hook_ctx, hook_ctx, __ATOMIC_RELEASE);
	__atomic_store_n(&sleep_hook, hook, __ATOMIC_RELEASE);
}

/* --- the network configuration lock --- */

static pthread_mutex_t rtnl = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
/* Per thread, so kstub_rtnl_held tells whether the caller holds the lock, not whether some thread
   does. */
static __thread int rtnl_held;

void kstub_rtnl_lock(void)
{
	if (pthread_mutex_lock(&rtnl) == EDEADLK)
		lock_bug("RTNL taken twice by one thread");
	rtnl_held = 1;
}

void kstub_rtnl_unlock(void)
{
	rtnl_held = 0;
	if (pthread_mutex_unlock(&rtnl) == EPERM)
		lock_bug("RTNL released by a thread that does not hold it");
}

int kstub_rtnl_held(void)
{
	return rtnl_held;
}

void kstub_rtnl_assert(const char *call)
{
	if (!rtnl_held) {
		fprintf(stderr, "RTNL: assertion failed in %s()\n", call);
		fflush(stderr);
		abort();
	}
}

/* --- the soft-interrupt thread --- */

static struct {
	pthread_mutex_t lock;
	pthread_cond_t cond;
	pthread_t thread;
	int (*run)(void);
	int running, stop;
	unsigned long kicks;
} sd = { .lock = PTHREAD_MUTEX_INITIALIZER, .cond = PTHREAD_COND_INITIALIZER };

static void *softirqd_main(void *arg)
{
	unsigned long seen = 0;

	(void)arg;
	pthread_mutex_lock(&sd.lock);
	while (!sd.stop) {
		/* Kicks counted before the thread started also differ from seen, which makes the first
		   pass run at once. */
		if (seen == sd.kicks) {
			pthread_cond_wait(&sd.cond, &sd.lock);
			continue;
		}
		/* Taken before the lock is dropped: a kick during run leaves the counter ahead of seen and
		   causes another pass. Several kicks in that time share one pass. */
		seen = sd.kicks;
		/* run is called without the lock, so it can call kstub_softirqd_kick without deadlock. */
		pthread_mutex_unlock(&sd.lock);
		/* A positive result asks for another call; a stop request is noticed only after run
		   returns 0 or less. */
		while (sd.run() > 0)
			;
		pthread_mutex_lock(&sd.lock);
	}
	pthread_mutex_unlock(&sd.lock);
	return NULL;
}

int kstub_softirqd_start_with(int (*run)(void))
{
	int err = 0;

	pthread_mutex_lock(&sd.lock);
	/* Starting while the thread runs returns 0 and keeps the earlier callback. */
	if (!sd.running) {
		sd.run = run;
		sd.stop = 0;
		err = pthread_create(&sd.thread, NULL, softirqd_main, NULL);
		sd.running = err == 0;
	}
	pthread_mutex_unlock(&sd.lock);
	/* pthread_create returns a positive error number; callers get it negated, in the kernel
	   manner. */
	return -err;
}

void kstub_softirqd_kick(void)
{
	pthread_mutex_lock(&sd.lock);
	sd.kicks++;
	if (sd.running)
		pthread_cond_signal(&sd.cond);
	pthread_mutex_unlock(&sd.lock);
}

void kstub_softirqd_stop(void)
{
	pthread_t t;
	int running;

	pthread_mutex_lock(&sd.lock);
	/* Copied under the lock, and running is cleared with it, so a second stop does not join the
	   same thread again. */
	running = sd.running;
	t = sd.thread;
	sd.stop = 1;
	sd.running = 0;
	pthread_cond_signal(&sd.cond);
	pthread_mutex_unlock(&sd.lock);
	/* Joined after the unlock, because the thread needs sd.lock to see stop and leave. */
	if (running)
		pthread_join(t, NULL);
}

/* --- wait queues and signals --- */

#define SIG_SLOTS 64

static pthread_mutex_t wait_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t wait_cond = PTHREAD_COND_INITIALIZER;
/* A slot is taken while pending is set; consuming the signal frees it. */
static struct {
	pthread_t thread;
	int pending;
} sig_tab[SIG_SLOTS];
/* threads asleep in a wait queue, for kstub_task_sleeping */
static struct {
	pthread_t thread;
	int used;
} sleeper_tab[SIG_SLOTS];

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

/* Under the wait lock: marks the calling thread asleep (1) or awake (0). */
static void mark_sleeper_locked(int asleep)
{
	pthread_t self = pthread_self();
	int i;

	for (i = 0; i < SIG_SLOTS; i++) {
		if (asleep && !sleeper_tab[i].used) {
			sleeper_tab[i].thread = self;
			sleeper_tab[i].used = 1;
			return;
		}
		if (!asleep && sleeper_tab[i].used &&
		    pthread_equal(sleeper_tab[i].thread, self)) {
			sleeper_tab[i].used = 0;
			return;
		}
	}
}

int kstub_wait_sleep(int interruptible)
{
	/* A signal sent before this point has already done its broadcast, so without this check the
	   thread could sleep through it. */
	if (interruptible && take_signal_locked())
		return 1;
	mark_sleeper_locked(1);
	/* Releases wait_lock and goes to sleep in one step, so a waker, which needs that lock, cannot
	   slip in between the caller's condition test and the sleep. */
	pthread_cond_wait(&wait_cond, &wait_lock);
	mark_sleeper_locked(0);
	/* 0 means only that the thread woke, perhaps for another queue; the caller must test its
	   condition again. */
	return interruptible && take_signal_locked();
}

int kstub_task_sleeping(unsigned long thread)
{
	pthread_t t = (pthread_t)thread;
	int i, asleep = 0;

	pthread_mutex_lock(&wait_lock);
	for (i = 0; i < SIG_SLOTS && !asleep; i++)
		asleep = sleeper_tab[i].used &&
			 pthread_equal(sleeper_tab[i].thread, t);
	pthread_mutex_unlock(&wait_lock);
	return asleep;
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
		/* A second signal to a thread whose first is still pending merges with it. */
		if (sig_tab[i].pending && pthread_equal(sig_tab[i].thread, t))
			break;
		if (!sig_tab[i].pending && free_slot < 0)
			free_slot = i;
	}
	if (i == SIG_SLOTS && free_slot >= 0) {
		sig_tab[free_slot].thread = t;
		sig_tab[free_slot].pending = 1;
	}
	/* All queues share the condition, so every sleeper wakes and looks for its own entry. */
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
	/* The scale is a percentage: 50 us at 10 percent becomes 5000 ns, and 0 percent removes the
	   delay. */
	unsigned long long ns = (unsigned long long)us * 1000ull *
				__atomic_load_n(&delay_pct, __ATOMIC_RELAXED) / 100;
	struct timespec ts = {
		.tv_sec = (time_t)(ns / 1000000000ull),
		.tv_nsec = (long)(ns % 1000000000ull),
	};

	/* nanosleep writes the unslept time back into ts, so an interrupted delay goes on with the
	   remainder. */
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
	/* The unsigned cast makes a negative value fail this range check too. */
	if ((unsigned int)f >= KSTUB_FAULT_COUNT)
		return;
	pthread_mutex_lock(&fault_lock);
	/* Replaces an earlier setting for this fault instead of adding to it. */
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
		/* With after 2 and count 1, two calls pass, the third is a hit, and later calls pass
		   again. */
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
