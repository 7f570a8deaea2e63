/*
 * What the server keeps across its own death: the images in its two slots
 * and the acquisition block, in a shared-memory segment of its own.
 */
#ifndef KEPT_STATE_H
#define KEPT_STATE_H

#include "httpdb_data.h"

struct HttpdbKept {
	uint32_t magic;
	uint8_t running;	/* set from start to a clean exit */
	uint8_t acqConfig[IPS_ACQ_CONFIG_LEN];
	uint8_t currentValid;
	uint8_t currentImgBuffer;
	uint8_t inFlightValid;
	uint8_t inFlightImgBuffer;
	uint8_t enteringValid;	/* taken off the queue, not yet in a slot */
	uint8_t enteringImgBuffer;
};

/* Attaches the segment (made zeroed when there is none) to d->kept and
 * marks the run; 1 when an earlier run ended without moduleExit. 0 and a
 * warning when it cannot, and the server runs without. */
int httpdbKeptOpen(HttpdbModuleData *d);
/* Marks the clean exit and detaches. */
void httpdbKeptClose(HttpdbModuleData *d);

/* Copies the slots, under mutexBufShuf and before an image that left them
 * is released: a release is never repeated by the next run. */
void httpdbKeptSlots(HttpdbModuleData *d);

/* Notes an image taken off the queue before anything else is done with
 * it, and forgets it once it is in the slots; receive thread only. */
void httpdbKeptEntering(HttpdbModuleData *d, unsigned index);
void httpdbKeptEntered(HttpdbModuleData *d);

/* Copies the acquisition block, under mutexBufShuf. */
void httpdbKeptAcqConfig(HttpdbModuleData *d);

#endif /* KEPT_STATE_H */
