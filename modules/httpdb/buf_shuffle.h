/*
 * Image buffer tracking: the current and the in-flight slot, and the
 * release (IMG_RELEASE to the broker) of every buffer neither names.
 */
#ifndef BUF_SHUFFLE_H
#define BUF_SHUFFLE_H

#include "httpdb_data.h"

/* Flags of a slot in pointer_update: bit 1 changes it, bit 0 its validity. */
#define SLOT_KEEP	0u
#define SLOT_CLEAR	2u
#define SLOT_SET	3u

/* Takes mutexBufShuf (logged on failure); 0 when held. */
int bufShufLock(HttpdbModuleData *d);
void bufShufUnlock(HttpdbModuleData *d);

/*
 * Changes the slots as the flags say and releases every image that an old
 * slot named and no slot names any more, once. pointer_update takes
 * mutexBufShuf itself (a no-op when it cannot); pointer_update_locked is the
 * same step for a caller that already holds it.
 */
void pointer_update(HttpdbModuleData *d, unsigned newCurrentImgBuffer,
		    unsigned curFlags, unsigned newInFlightImgBuffer,
		    unsigned inFlightFlags);
void pointer_update_locked(HttpdbModuleData *d, unsigned newCurrentImgBuffer,
			   unsigned curFlags, unsigned newInFlightImgBuffer,
			   unsigned inFlightFlags);

/*
 * Sends IMG_RELEASE for the image to /TXMQ_MBR; when that fails, hands the
 * buffer back by clearing its owner bit. Called with mutexBufShuf held.
 */
void send_release_msg(HttpdbModuleData *d, unsigned index);

#endif /* BUF_SHUFFLE_H */
