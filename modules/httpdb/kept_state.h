/*
 * What the server keeps across its own death: the images in its two slots
 * and the acquisition block, in a file of its own in its runtime directory
 * ($RUNTIME_DIRECTORY, which the service manager or the camera session
 * makes for the server's user alone and keeps across restarts).
 */
#ifndef KEPT_STATE_H
#define KEPT_STATE_H

#include "httpdb_data.h"

/* In the first directory of $RUNTIME_DIRECTORY. */
#define HTTPDB_KEPT_FILE	"httpdb-kept-state"
#define HTTPDB_KEPT_MAGIC	0x48444231u	/* "HDB1" */
/* Raised with every change of struct HttpdbKept. */
#define HTTPDB_KEPT_VERSION	2u

/*
 * A slot in one 64-bit word, stored at once, so that a kill never leaves
 * half an update: the image index in bits 0..7, HTTPDB_KEPT_SLOT_VALID,
 * and in bits 32..63 the first word of the image's net time section, which
 * tells the image from a later one the FPGA put in the same buffer. All
 * other bits are 0.
 */
#define HTTPDB_KEPT_SLOT_VALID	0x100u
#define HTTPDB_KEPT_SLOT_INDEX	0xFFu

struct HttpdbKept {
	uint32_t magic;
	uint32_t size;		/* sizeof(struct HttpdbKept) */
	uint32_t version;	/* HTTPDB_KEPT_VERSION */
	uint32_t running;	/* set from start to a clean exit */
	uint64_t current;
	uint64_t inFlight;
	uint64_t entering;	/* taken off the queue, not yet in a slot */
	uint8_t acqConfig[IPS_ACQ_CONFIG_LEN];
};

static inline uint64_t httpdbKeptSlot(unsigned index, uint32_t netTime)
{
	return (uint64_t)netTime << 32 | HTTPDB_KEPT_SLOT_VALID |
	       (index & HTTPDB_KEPT_SLOT_INDEX);
}

/* What httpdbKeptOpen found of the run before. */
typedef enum HttpdbLastRun {
	HTTPDB_LAST_RUN_ENDED = 0,	/* ended through moduleExit, or none */
	HTTPDB_LAST_RUN_DIED = 1,	/* ended without moduleExit */
	HTTPDB_LAST_RUN_UNKNOWN = 2,	/* no kept state of this layout */
	HTTPDB_LAST_RUN_RUNNING = 3,	/* another server holds the kept state */
} HttpdbLastRun;

/*
 * Maps the kept state to d->kept and marks the run. One server at a time
 * holds the file (an exclusive flock for the whole run); while another one
 * does, this one runs without kept state and says so once. A file of
 * another size or layout, or one cut short (empty or shorter than this
 * build's, and not just made by this start), says nothing this build can
 * trust: it is made anew (one line), and the run before is unknown. The
 * file's space is reserved before it is mapped; where that fails the
 * server runs without kept state and says so once, and leaves the file
 * empty, so that the next start does not take it for a clean exit. Without
 * $RUNTIME_DIRECTORY, or when the directory or the file is not the
 * server's own (owner, mode, a link), the server runs without kept state
 * and says so once; the run before is unknown then too.
 *
 * A file cut short while the server runs (by a program of the server's
 * user) faults the next store into it: the server catches that fault,
 * goes on without kept state, cuts the file to nothing and says so once.
 */
HttpdbLastRun httpdbKeptOpen(HttpdbModuleData *d);
/* Marks the clean exit, unmaps and lets the file go. */
void httpdbKeptClose(HttpdbModuleData *d);

/* Copies the slots, under mutexBufShuf and before an image that left them
 * is released: a release is never repeated by the next run. */
void httpdbKeptSlots(HttpdbModuleData *d);

/* Notes an image taken off the queue before anything else is done with
 * it, and forgets it once it is in the slots; receive thread only. */
void httpdbKeptEntering(HttpdbModuleData *d, unsigned index);
void httpdbKeptEntered(HttpdbModuleData *d);

/*
 * Whether slot names an image that is still in its buffer, held by the
 * CPU, with the net time it had when the slot was written: only then did
 * the run that wrote it hold that image. The index into *index.
 */
int httpdbKeptSlotHeld(const HttpdbModuleData *d, uint64_t slot, unsigned *index);

/* Copies the acquisition block, under mutexBufShuf. */
void httpdbKeptAcqConfig(HttpdbModuleData *d);

#endif /* KEPT_STATE_H */
