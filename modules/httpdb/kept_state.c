/*
 * The server's state that outlives its process. A server killed in the
 * middle of a stream takes the images in its slots with it, and nobody
 * else knows them; nor does anybody send the acquisition block again. A
 * System V segment stays until reboot (or with the IPC namespace of a
 * test), so the next run finds both (leftover_images.c).
 */
#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "kept_state.h"

#define KEPT_KEY	0x5A510003	/* module 3 */
#define KEPT_MAGIC	0x48444231u	/* "HDB1" */

int httpdbKeptOpen(HttpdbModuleData *d)
{
	struct HttpdbKept *k;
	int id, died;

	id = shmget(KEPT_KEY, sizeof(*k), IPC_CREAT | 0600);
	k = id < 0 ? (void *)-1 : shmat(id, NULL, 0);
	if (k == (void *)-1) {
		ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
			    "no kept state (%s): images of a killed run are not found again",
			    strerror(errno));
		return 0;
	}
	/* a new segment is zeroed; any other contents are not ours */
	if (k->magic != KEPT_MAGIC) {
		memset(k, 0, sizeof(*k));
		k->magic = KEPT_MAGIC;
	}
	died = k->running;
	k->running = 1;
	d->kept = k;
	return died;
}

void httpdbKeptClose(HttpdbModuleData *d)
{
	if (!d->kept)
		return;
	d->kept->running = 0;
	shmdt(d->kept);
	d->kept = NULL;
}

void httpdbKeptSlots(HttpdbModuleData *d)
{
	struct HttpdbKept *k = d->kept;
	const BufShufState *s = &d->bufShuf;

	if (!k)
		return;
	k->currentValid = s->currentValid != 0;
	k->currentImgBuffer = s->currentImgBuffer;
	k->inFlightValid = s->inFlightValid != 0;
	k->inFlightImgBuffer = s->inFlightImgBuffer;
}

void httpdbKeptEntering(HttpdbModuleData *d, unsigned index)
{
	if (!d->kept)
		return;
	d->kept->enteringImgBuffer = (uint8_t)index;
	d->kept->enteringValid = 1;
}

void httpdbKeptEntered(HttpdbModuleData *d)
{
	if (d->kept)
		d->kept->enteringValid = 0;
}

void httpdbKeptAcqConfig(HttpdbModuleData *d)
{
	if (d->kept)
		memcpy(d->kept->acqConfig, d->acqConfig, sizeof(d->kept->acqConfig));
}
