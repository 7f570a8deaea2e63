/*
 * Table of the device's open files.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include "kstub/kstub.h"
#include "sim_files.h"
#include "sim_daemon.h"

#define MAX_FILES	256
#define OPEN_RECHECK_US	10000

static struct {
	pthread_mutex_t lock;
	SimFile *files[MAX_FILES];
	uint32_t nextId;
	uint32_t opening;	/* opens waiting for the FPGA (atomic) */
} ft = { .lock = PTHREAD_MUTEX_INITIALIZER, .nextId = 1 };

/* Opened for what the client opened it for: the mappings it may make
 * depend on that. */
static int driverOpen(int flags, struct kstub_file **kf)
{
	int r;

	if (simDriverEnter())
		return -ESHUTDOWN;
	r = kstub_cdev_open(SIM_DEVICE_NODE, (flags & O_ACCMODE) | O_NONBLOCK,
			    kf);
	simDriverLeave();
	return r;
}

uint32_t simFilesOpening(void)
{
	return __atomic_load_n(&ft.opening, __ATOMIC_ACQUIRE);
}

int simFileOpen(int flags, int (*gone)(void *ctx), void *ctx, SimFile **out)
{
	struct kstub_file *kf = NULL;
	int r, i, waiting = 0;
	SimFile *f;

	/* the open waits for the FPGA here, not inside the driver */
	for (;;) {
		r = driverOpen(flags, &kf);
		if (r != -EAGAIN || (flags & O_NONBLOCK))
			break;
		if (!waiting) {
			waiting = 1;
			__atomic_add_fetch(&ft.opening, 1, __ATOMIC_RELEASE);
		}
		if (gone && gone(ctx)) {
			r = -EINTR;
			break;
		}
		nanosleep(&(struct timespec){ 0, OPEN_RECHECK_US * 1000L },
			  NULL);
	}
	if (waiting)
		__atomic_sub_fetch(&ft.opening, 1, __ATOMIC_RELEASE);
	if (r < 0)
		return r;

	f = calloc(1, sizeof(*f));
	if (!f)
		goto nomem;
	pthread_mutex_lock(&ft.lock);
	for (i = 0; i < MAX_FILES && ft.files[i]; i++)
		;
	if (i == MAX_FILES) {
		pthread_mutex_unlock(&ft.lock);
		free(f);
		goto nomem;
	}
	f->id = ft.nextId++;
	if (ft.nextId == 0)
		ft.nextId = 1;
	f->refs = 1;
	f->kf = kf;
	ft.files[i] = f;
	pthread_mutex_unlock(&ft.lock);
	*out = f;
	return 0;
nomem:
	if (simDriverEnter() == 0) {
		kstub_cdev_close(kf);
		simDriverLeave();
	}
	return -ENFILE;
}

SimFile *simFileGet(uint32_t id)
{
	SimFile *f = NULL;
	int i;

	pthread_mutex_lock(&ft.lock);
	for (i = 0; i < MAX_FILES; i++)
		if (ft.files[i] && ft.files[i]->id == id &&
		    ft.files[i]->refs > 0) {
			f = ft.files[i];
			f->refs++;
			break;
		}
	pthread_mutex_unlock(&ft.lock);
	return f;
}

/*
 * The last reference is gone. The file leaves the table only once the
 * driver has released it; while the daemon shuts down it stays there for
 * simFileCloseAll.
 */
static void release(SimFile *f)
{
	int i;

	if (simDriverEnter())
		return;
	if (f->kf)
		kstub_cdev_close(f->kf);
	f->kf = NULL;
	simDriverLeave();

	pthread_mutex_lock(&ft.lock);
	for (i = 0; i < MAX_FILES; i++)
		if (ft.files[i] == f)
			ft.files[i] = NULL;
	pthread_mutex_unlock(&ft.lock);
	free(f);
}

void simFilePut(SimFile *f)
{
	int last;

	pthread_mutex_lock(&ft.lock);
	last = --f->refs == 0;
	pthread_mutex_unlock(&ft.lock);
	if (last)
		release(f);
}

/* Called with the driver held exclusively. */
void simFileCloseAll(void)
{
	int i;

	pthread_mutex_lock(&ft.lock);
	for (i = 0; i < MAX_FILES; i++)
		if (ft.files[i] && ft.files[i]->kf) {
			/* connections may still hold it: only the driver's
			 * side goes */
			kstub_cdev_close(ft.files[i]->kf);
			ft.files[i]->kf = NULL;
		}
	pthread_mutex_unlock(&ft.lock);
}
