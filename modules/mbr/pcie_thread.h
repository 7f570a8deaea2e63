/*
 * The broker's driver event thread "MBR: PCIE", the only reader of the
 * driver's event bytes: announces new images to the image processing
 * manager, routes MSC request frames to the modules they name (answering
 * unroutable ones itself) and starts the system-wide shutdown. A periodic
 * check ("MBR: HSHK") serves hand-overs whose event byte was lost.
 */
#ifndef MBR_PCIE_THREAD_H
#define MBR_PCIE_THREAD_H

#include <stdint.h>

#include "mbr_data.h"

/* Period of the check for hand-overs left pending without an event. */
#define MBR_HSH_WATCH_MS	100u
/* Bytes read from the driver at once: its whole event queue. */
#define MBR_DRV_EVENT_MAX	8

/* Thread bodies; arg is the broker's MbrModuleData. */
void *pcieDrvReadThread(void *arg);
void *hshWatchThread(void *arg);

/* Handles one driver event byte (and looks at both F2C hand-overs). */
void mbrHandleEvent(MbrModuleData *d, uint8_t ev);

/*
 * One periodic check: a hand-over found pending at two checks in a row
 * with the same register value lost its event and is served now.
 */
void mbrHshWatchTick(MbrModuleData *d);

/* The handlers of events 1 and 2; the caller holds d->hshLock. */
void exe_ZPD_EVENT_TYPE_F2C_NDA_IMG(MbrModuleData *d);
void exe_ZPD_EVENT_TYPE_F2C_NDA_MSC(MbrModuleData *d);

#endif /* MBR_PCIE_THREAD_H */
