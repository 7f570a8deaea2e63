/*
 * Stand-in, kernel side: tasklets and NAPI. Scheduling only queues work;
 * kstub_softirq_run runs it, one item at a time, on the caller's thread,
 * so a test decides when bottom halves happen; or the soft-interrupt
 * thread (kstub_softirqd_start) runs it as soon as it is scheduled. Work
 * runs in atomic context.
 */
#include <linux/interrupt.h>
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <kstub/kstub.h>

#include "ks_internal.h"

#define KS_NAPI_SCHED		0x1ul
#define KS_NAPI_DISABLED	0x2ul
#define KS_NAPI_MISSED		0x4ul
#define KS_NAPI_LISTED		0x8ul
#define KS_DRAIN_MAX		1000

static struct kstub_mutex ks_list_lock;	/* the pending lists and states */
static struct kstub_mutex ks_run_lock;	/* one soft interrupt at a time */
static struct tasklet_struct *ks_tl_head[2], *ks_tl_tail[2];	/* hi, normal */
static struct napi_struct *ks_napi_head, *ks_napi_tail;

int kstub_softirqd_start(void)
{
	return kstub_softirqd_start_with(kstub_softirq_run);
}

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long),
		  unsigned long data)
{
	memset(t, 0, sizeof(*t));
	t->func = func;
	t->data = data;
}

static void ks_tasklet_add(struct tasklet_struct *t, int q)
{
	kstub_mutex_lock(&ks_list_lock);
	if (!(t->state & TASKLET_STATE_SCHED)) {
		t->state |= TASKLET_STATE_SCHED;
		t->next = NULL;
		if (ks_tl_tail[q])
			ks_tl_tail[q]->next = t;
		else
			ks_tl_head[q] = t;
		ks_tl_tail[q] = t;
	}
	kstub_mutex_unlock(&ks_list_lock);
	kstub_softirqd_kick();
}

void tasklet_hi_schedule(struct tasklet_struct *t)
{
	ks_tasklet_add(t, 0);
}

void tasklet_schedule(struct tasklet_struct *t)
{
	ks_tasklet_add(t, 1);
}

/* Under ks_list_lock. */
static void ks_tasklet_unlink(struct tasklet_struct *t)
{
	int q;

	for (q = 0; q < 2; q++) {
		struct tasklet_struct **pp = &ks_tl_head[q], *prev = NULL;

		while (*pp) {
			if (*pp == t) {
				*pp = t->next;
				if (ks_tl_tail[q] == t)
					ks_tl_tail[q] = prev;
				break;
			}
			prev = *pp;
			pp = &(*pp)->next;
		}
	}
}

/* Unlike the kernel, a pending run is dropped rather than waited for; a
 * running one is waited for. */
void tasklet_kill(struct tasklet_struct *t)
{
	KSTUB_MIGHT_SLEEP("tasklet_kill");
	kstub_mutex_lock(&ks_run_lock);
	kstub_mutex_lock(&ks_list_lock);
	ks_tasklet_unlink(t);
	t->state = 0;
	kstub_mutex_unlock(&ks_list_lock);
	kstub_mutex_unlock(&ks_run_lock);
}

/* --- NAPI --- */

void netif_napi_add(struct net_device *dev, struct napi_struct *napi,
		    int (*poll)(struct napi_struct *, int), int weight)
{
	memset(napi, 0, sizeof(*napi));
	napi->dev = dev;
	napi->poll = poll;
	napi->weight = weight;
	napi->state = KS_NAPI_SCHED | KS_NAPI_DISABLED;
}

/* Under ks_list_lock. */
static void ks_napi_unlink(struct napi_struct *napi)
{
	struct napi_struct **pp = &ks_napi_head, *prev = NULL;

	while (*pp) {
		if (*pp == napi) {
			*pp = napi->kstub_next;
			if (ks_napi_tail == napi)
				ks_napi_tail = prev;
			break;
		}
		prev = *pp;
		pp = &(*pp)->kstub_next;
	}
	napi->state &= ~KS_NAPI_LISTED;
}

/* Under ks_list_lock. */
static void ks_napi_list(struct napi_struct *napi)
{
	if (napi->state & KS_NAPI_LISTED)
		return;
	napi->state |= KS_NAPI_LISTED;
	napi->kstub_next = NULL;
	if (ks_napi_tail)
		ks_napi_tail->kstub_next = napi;
	else
		ks_napi_head = napi;
	ks_napi_tail = napi;
}

/* Off the poll list and unschedulable; no poll runs meanwhile. */
static void ks_napi_stop(struct napi_struct *napi)
{
	kstub_mutex_lock(&ks_run_lock);
	kstub_mutex_lock(&ks_list_lock);
	ks_napi_unlink(napi);
	napi->state = KS_NAPI_SCHED | KS_NAPI_DISABLED;
	kstub_mutex_unlock(&ks_list_lock);
	kstub_mutex_unlock(&ks_run_lock);
}

void netif_napi_del(struct napi_struct *napi)
{
	ks_napi_stop(napi);
}

void napi_enable(struct napi_struct *napi)
{
	kstub_mutex_lock(&ks_list_lock);
	napi->state &= ~(KS_NAPI_SCHED | KS_NAPI_DISABLED | KS_NAPI_MISSED);
	kstub_mutex_unlock(&ks_list_lock);
}

/* A running poll is waited for, a pending one dropped. */
void napi_disable(struct napi_struct *napi)
{
	KSTUB_MIGHT_SLEEP("napi_disable");
	ks_napi_stop(napi);
}

bool napi_schedule_prep(struct napi_struct *napi)
{
	bool ok = false;

	kstub_mutex_lock(&ks_list_lock);
	if (napi->state & KS_NAPI_DISABLED) {
		/* nothing */
	} else if (napi->state & KS_NAPI_SCHED) {
		napi->state |= KS_NAPI_MISSED;
	} else {
		napi->state |= KS_NAPI_SCHED;
		ok = true;
	}
	kstub_mutex_unlock(&ks_list_lock);
	return ok;
}

void __napi_schedule(struct napi_struct *napi)
{
	kstub_mutex_lock(&ks_list_lock);
	ks_napi_list(napi);
	kstub_mutex_unlock(&ks_list_lock);
	kstub_softirqd_kick();
}

/* A schedule that came in during the poll makes it poll again. */
bool napi_complete_done(struct napi_struct *napi, int work_done)
{
	bool done = true;

	(void)work_done;
	kstub_mutex_lock(&ks_list_lock);
	if (napi->state & KS_NAPI_MISSED) {
		napi->state &= ~KS_NAPI_MISSED;
		ks_napi_list(napi);
		done = false;
	} else {
		napi->state &= ~KS_NAPI_SCHED;
	}
	kstub_mutex_unlock(&ks_list_lock);
	return done;
}

/* --- the soft-interrupt step --- */

static int ks_run_tasklets(int q)
{
	struct tasklet_struct *t;
	int n = 0;

	kstub_mutex_lock(&ks_list_lock);
	t = ks_tl_head[q];
	ks_tl_head[q] = ks_tl_tail[q] = NULL;
	kstub_mutex_unlock(&ks_list_lock);

	while (t) {
		struct tasklet_struct *next;

		kstub_mutex_lock(&ks_list_lock);
		next = t->next;
		t->state = (t->state & ~TASKLET_STATE_SCHED) | TASKLET_STATE_RUN;
		kstub_mutex_unlock(&ks_list_lock);
		kstub_atomic_enter("tasklet");
		t->func(t->data);
		kstub_atomic_exit();
		kstub_mutex_lock(&ks_list_lock);
		t->state &= ~TASKLET_STATE_RUN;
		kstub_mutex_unlock(&ks_list_lock);
		n++;
		t = next;
	}
	return n;
}

static int ks_run_napi(void)
{
	struct napi_struct *napi, *next;
	int n = 0;

	kstub_mutex_lock(&ks_list_lock);
	napi = ks_napi_head;
	ks_napi_head = ks_napi_tail = NULL;
	for (next = napi; next; next = next->kstub_next)
		next->state &= ~KS_NAPI_LISTED;
	kstub_mutex_unlock(&ks_list_lock);

	while (napi) {
		int work;

		next = napi->kstub_next;
		kstub_atomic_enter("NAPI poll");
		work = napi->poll(napi, napi->weight);
		kstub_atomic_exit();
		if (work > napi->weight)
			printk(KERN_WARNING "kstub: NAPI poll did %d of budget %d\n",
			       work, napi->weight);
		kstub_mutex_lock(&ks_list_lock);
		/* used its whole budget without completing: poll again */
		if (work >= napi->weight && (napi->state & KS_NAPI_SCHED) &&
		    !(napi->state & KS_NAPI_DISABLED))
			ks_napi_list(napi);
		kstub_mutex_unlock(&ks_list_lock);
		n++;
		napi = next;
	}
	return n;
}

int kstub_softirq_run(void)
{
	int n;

	kstub_mutex_lock(&ks_run_lock);
	n = ks_run_tasklets(0);
	n += ks_run_napi();
	n += ks_run_tasklets(1);
	kstub_mutex_unlock(&ks_run_lock);
	return n;
}

int kstub_softirq_drain(void)
{
	int i, n, total = 0;

	for (i = 0; i < KS_DRAIN_MAX; i++) {
		n = kstub_softirq_run();
		if (!n)
			break;
		total += n;
	}
	return total;
}

void ks_softirq_reset(void)
{
	kstub_mutex_lock(&ks_list_lock);
	ks_tl_head[0] = ks_tl_tail[0] = ks_tl_head[1] = ks_tl_tail[1] = NULL;
	ks_napi_head = ks_napi_tail = NULL;
	kstub_mutex_unlock(&ks_list_lock);
}
