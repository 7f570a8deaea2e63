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

#include "image_sections.h"
#include "kept_state.h"

_Static_assert(__atomic_always_lock_free(sizeof(uint64_t), 0),
	       "a slot word must be stored in one piece");

/* Whether segment id has this build's size and header; its size into *size. */
static int ourLayout(int id, size_t *size)
{
	struct shmid_ds ds;
	struct HttpdbKept *k;
	int ours;

	*size = 0;
	if (shmctl(id, IPC_STAT, &ds) != 0)
		return 0;
	*size = ds.shm_segsz;
	if (ds.shm_segsz != sizeof(*k))
		return 0;
	k = shmat(id, NULL, SHM_RDONLY);
	if (k == (void *)-1)
		return 0;
	ours = k->magic == HTTPDB_KEPT_MAGIC && k->size == sizeof(*k) &&
	       k->version == HTTPDB_KEPT_VERSION;
	shmdt(k);
	return ours;
}

static HttpdbLastRun noKeptState(void)
{
	ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
		    "no kept state (%s): images of a killed run are not found again",
		    strerror(errno));
	return HTTPDB_LAST_RUN_UNKNOWN;
}

HttpdbLastRun httpdbKeptOpen(HttpdbModuleData *d)
{
	HttpdbLastRun last = HTTPDB_LAST_RUN_ENDED;
	struct HttpdbKept *k;
	size_t size;
	int id, made = 0;

	id = shmget(HTTPDB_KEPT_KEY, 0, 0);
	if (id >= 0 && !ourLayout(id, &size)) {
		/* left by another build or program: neither its slots nor its
		 * running mark can be read, so the run before is unknown */
		ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
			    "kept state of another layout (%zu bytes) is removed and made anew",
			    size);
		if (shmctl(id, IPC_RMID, NULL) != 0)
			return noKeptState();
		id = -1;
		last = HTTPDB_LAST_RUN_UNKNOWN;
	}
	if (id < 0) {
		id = shmget(HTTPDB_KEPT_KEY, sizeof(*k), IPC_CREAT | IPC_EXCL | 0600);
		made = 1;
	}
	k = id < 0 ? (void *)-1 : shmat(id, NULL, 0);
	if (k == (void *)-1)
		return noKeptState();
	if (made) {
		/* a kill before the header is complete leaves a segment that
		 * the next start removes as not its own */
		memset(k, 0, sizeof(*k));
		k->size = sizeof(*k);
		k->version = HTTPDB_KEPT_VERSION;
		__atomic_store_n(&k->magic, HTTPDB_KEPT_MAGIC, __ATOMIC_RELEASE);
	} else if (k->running) {
		last = HTTPDB_LAST_RUN_DIED;
	}
	k->running = 1;
	d->kept = k;
	return last;
}

void httpdbKeptClose(HttpdbModuleData *d)
{
	if (!d->kept)
		return;
	d->kept->running = 0;
	shmdt(d->kept);
	d->kept = NULL;
}

/* The first word of image index's net time section; 1 when it has none. */
static int netTimeOf(const HttpdbModuleData *d, unsigned index, uint32_t *netTime)
{
	ImageSections s;

	if (index >= d->imgDir[IPS_COM_F2C].num ||
	    imageSectionsLocate(d, index, 0, 0, &s) != SECTIONS_OK)
		return 1;
	*netTime = (uint32_t)imageSectionsNetTime(&s);
	return 0;
}

/* The slot word of a held image; an image without a net time is not kept
 * (nothing could tell it from a later one in its buffer). */
static uint64_t slotOf(const HttpdbModuleData *d, int valid, unsigned index)
{
	uint32_t netTime;

	if (!valid || netTimeOf(d, index, &netTime))
		return 0;
	return httpdbKeptSlot(index, netTime);
}

static void storeSlot(uint64_t *slot, uint64_t word)
{
	__atomic_store_n(slot, word, __ATOMIC_RELEASE);
}

void httpdbKeptSlots(HttpdbModuleData *d)
{
	struct HttpdbKept *k = d->kept;
	const BufShufState *s = &d->bufShuf;

	if (!k)
		return;
	storeSlot(&k->current, slotOf(d, s->currentValid, s->currentImgBuffer));
	storeSlot(&k->inFlight, slotOf(d, s->inFlightValid, s->inFlightImgBuffer));
}

void httpdbKeptEntering(HttpdbModuleData *d, unsigned index)
{
	if (d->kept)
		storeSlot(&d->kept->entering, slotOf(d, 1, index));
}

void httpdbKeptEntered(HttpdbModuleData *d)
{
	if (d->kept)
		storeSlot(&d->kept->entering, 0);
}

int httpdbKeptSlotHeld(const HttpdbModuleData *d, uint64_t slot, unsigned *index)
{
	unsigned i = (unsigned)(slot & HTTPDB_KEPT_SLOT_INDEX);
	uint32_t netTime;

	*index = i;
	if ((uint32_t)slot != (HTTPDB_KEPT_SLOT_VALID | i))
		return 0;
	/* read only while the CPU side holds it: the FPGA writes the others */
	if (!ipsComBufHeld(&d->imgDir[IPS_COM_F2C], i) || netTimeOf(d, i, &netTime))
		return 0;
	return netTime == (uint32_t)(slot >> 32);
}

void httpdbKeptAcqConfig(HttpdbModuleData *d)
{
	if (d->kept)
		memcpy(d->kept->acqConfig, d->acqConfig, sizeof(d->kept->acqConfig));
}
