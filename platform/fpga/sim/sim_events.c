/*
 * Event bytes, GEN_APP_EXIT and the application-exit latch (see the header
 * for why the latch exists).
 */
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "kstub/kstub.h"
#include "sim_daemon.h"
#include "sim_events.h"
#include "sim_hw.h"
#include "zoq_pcie_drv_ioctl.h"

/* how often a blocked reader looks whether its client is still there */
#define READ_RECHECK_MS	50

static struct {
	pthread_mutex_t lock;	/* serialises event reads and raises */
	pthread_cond_t cond;	/* something may have been queued */
	int latched;		/* APP_EXIT raised, not yet received */
	int inFlight;		/* APP_EXIT bytes read, not yet handed on */
	int shutdown;
	uint32_t reraised;
	uint32_t blocked;	/* reads waiting for an event (atomic) */
	uint64_t gen;		/* counts raises and ioctls */
	uint64_t reraiseGen;	/* gen at the last re-raise, +1 */
} ev = { .lock = PTHREAD_MUTEX_INITIALIZER };

void simEvInit(void)
{
	pthread_condattr_t ca;

	pthread_condattr_init(&ca);
	pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
	pthread_cond_init(&ev.cond, &ca);
	pthread_condattr_destroy(&ca);
}

static int queuesEvent(unsigned int vector)
{
	return vector != ZPD_MSI_NET_F2C && vector != ZPD_MSI_NET_C2F;
}

void simEvRaise(unsigned int vector)
{
	if (simDriverEnter())
		return;
	if (!queuesEvent(vector)) {
		simHwRaise(vector);
		simDriverLeave();
		return;
	}
	pthread_mutex_lock(&ev.lock);
	if (!ev.shutdown) {
		if (vector == ZPD_MSI_APP_EXIT)
			ev.latched = 1;
		simHwRaise(vector);
	}
	ev.gen++;
	pthread_cond_broadcast(&ev.cond);
	pthread_mutex_unlock(&ev.lock);
	simDriverLeave();
}

long simEvIoctl(struct kstub_file *f, unsigned int cmd, void *arg)
{
	long r;

	if (simDriverEnter())
		return -ESHUTDOWN;
	pthread_mutex_lock(&ev.lock);
	r = kstub_cdev_ioctl(f, cmd, arg);
	if (r == 0 && _IOC_TYPE(cmd) == ZPD_IOCTL_TYPE &&
	    _IOC_NR(cmd) == ZPD_IOCTL_NR_GEN_APP_EXIT)
		ev.latched = 1;
	ev.gen++;
	pthread_cond_broadcast(&ev.cond);
	pthread_mutex_unlock(&ev.lock);
	/* the test commands schedule the receive poll and the transmit
	 * tasklet; the kernel runs them when the call leaves */
	simHwSoftirq();
	simDriverLeave();
	return r;
}

static int holdsAppExit(const uint8_t *buf, long n)
{
	return n > 0 && memchr(buf, ZPD_EVENT_TYPE_APP_EXIT, (size_t)n) != NULL;
}

static void waitMs(unsigned int ms)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	ts.tv_nsec += (long)ms * 1000000L;
	ts.tv_sec += ts.tv_nsec / 1000000000L;
	ts.tv_nsec %= 1000000000L;
	pthread_cond_timedwait(&ev.cond, &ev.lock, &ts);
}

long simEvRead(struct kstub_file *f, uint8_t *buf, size_t n, int nonblock,
	       int (*gone)(void *ctx), void *ctx)
{
	int waiting = 0;
	uint64_t seen;
	long r;

	for (;;) {
		if (simDriverEnter()) {
			r = -ESHUTDOWN;
			goto out;
		}
		pthread_mutex_lock(&ev.lock);
		/* the file is open non-blocking: the waiting is done here */
		r = kstub_cdev_read(f, buf, n);
		if (r == -EAGAIN && ev.latched && ev.inFlight == 0 &&
		    ev.reraiseGen != ev.gen + 1) {
			/* the FIFO is empty and APP_EXIT never came out:
			 * it was dropped, raise it again (once per change,
			 * in case interrupts are off) */
			ev.reraiseGen = ev.gen + 1;
			ev.reraised++;
			simHwRaise(ZPD_MSI_APP_EXIT);
			r = kstub_cdev_read(f, buf, n);
		}
		if (r > 0 && ev.latched && holdsAppExit(buf, r))
			ev.inFlight++;
		seen = ev.gen;
		/* counted once it found nothing: a raise from then on is
		 * one it sees */
		if (r == -EAGAIN && !nonblock && !waiting) {
			waiting = 1;
			__atomic_add_fetch(&ev.blocked, 1, __ATOMIC_RELEASE);
		}
		pthread_mutex_unlock(&ev.lock);
		simDriverLeave();
		if (r != -EAGAIN || nonblock)
			goto out;

		if (gone && gone(ctx)) {
			r = -ECONNRESET;
			goto out;
		}
		pthread_mutex_lock(&ev.lock);
		if (seen == ev.gen && !ev.shutdown)
			waitMs(READ_RECHECK_MS);
		pthread_mutex_unlock(&ev.lock);
	}
out:
	if (waiting)
		__atomic_sub_fetch(&ev.blocked, 1, __ATOMIC_RELEASE);
	return r;
}

void simEvDelivered(const uint8_t *buf, long n, int ok)
{
	pthread_mutex_lock(&ev.lock);
	if (ev.inFlight > 0 && holdsAppExit(buf, n)) {
		ev.inFlight--;
		if (ok)
			ev.latched = 0;
	}
	pthread_mutex_unlock(&ev.lock);
}

void simEvShutdown(void)
{
	pthread_mutex_lock(&ev.lock);
	ev.shutdown = 1;
	pthread_cond_broadcast(&ev.cond);
	pthread_mutex_unlock(&ev.lock);
}

uint32_t simEvReadsBlocked(void)
{
	return __atomic_load_n(&ev.blocked, __ATOMIC_ACQUIRE);
}

uint32_t simEvReraised(void)
{
	uint32_t n;

	pthread_mutex_lock(&ev.lock);
	n = ev.reraised;
	pthread_mutex_unlock(&ev.lock);
	return n;
}
