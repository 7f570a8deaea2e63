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
 * Reads the kept state into the server's own memory (d->kept), marks the
 * run and maps the file as its copy. One server at a time holds the file
 * (an exclusive flock for the whole run); while another one does, this one
 * runs without kept state (d->kept null) and says so once. A file of
 * another size or layout, or one cut short (empty or shorter than this
 * build's, and not just made by this start), says nothing this build can
 * trust: it is made anew (one line), and the run before is unknown.
 * Without $RUNTIME_DIRECTORY, or when the directory or the file is not the
 * server's own (owner, mode, a link), the server runs without kept state
 * and says so once; the run before is unknown then too.
 *
 * The file's space is reserved before it is mapped. Where that, the map or
 * the SIGBUS handler fails, the header already read is the state all the
 * same; the server says so once and leaves the file empty (a kill is then
 * not taken for a clean exit), and writes it anew at a later store.
 *
 * A file cut short or removed while the server runs is written anew from
 * its memory, its space reserved again, with one line: at the next store
 * (a store into a cut file faults, and that is caught) or when the HTTP
 * loop sees the change (httpdbKeptCheck). Where it cannot be, the server
 * says so once and tries again at every store.
 */
HttpdbLastRun httpdbKeptOpen(HttpdbModuleData *d);
/* Marks the clean exit, unmaps and lets the file go. */
void httpdbKeptClose(HttpdbModuleData *d);

/* What the HTTP loop waits on for a change to the file (-1: nothing), and
 * its look at the file once that is readable. */
int httpdbKeptWatchFd(const HttpdbModuleData *d);
void httpdbKeptCheck(HttpdbModuleData *d);

/* Keeps the slots, under mutexBufShuf and before an image that left them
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

/* Keeps the acquisition block, under mutexBufShuf; forgets a kept one
 * that was found bad at start. */
void httpdbKeptAcqConfig(HttpdbModuleData *d);
void httpdbKeptForgetAcqConfig(HttpdbModuleData *d);

#endif /* KEPT_STATE_H */
