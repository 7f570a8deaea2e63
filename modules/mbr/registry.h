/*
 * Registry of module queues and the readiness bits derived from it. Only
 * the receive thread changes entries; the driver event thread sends to the
 * registered queues through mbrRegistrySend.
 */
#ifndef MBR_REGISTRY_H
#define MBR_REGISTRY_H

#include <stddef.h>

#include "mbr_data.h"

/* Results of mbrRegistrySend. */
enum {
	MBR_SENT = 0,
	MBR_SEND_FAILED = 1,		/* queue full past the deadline */
	MBR_NOT_REGISTERED = 2,
};

/* All entries unregistered (queue handle -1), four required modules. */
void mbrRegistryInit(MbrModuleData *d);

/* REGISTER_IPSM and UNREGISTER_IPSM of module msg->hdr.txMid. */
void mbrRegister(MbrModuleData *d, const IpsMsg *msg);
void mbrUnregister(MbrModuleData *d, unsigned id);

/* Whether module id is registered now. */
int mbrRegistryIsRegistered(MbrModuleData *d, unsigned id);

/*
 * Waits up to ms milliseconds until module id is registered; 0 once it is,
 * 1 after the time-out.
 */
int mbrRegistryWaitRegistered(MbrModuleData *d, unsigned id, unsigned ms);

/* Sends msg to module id's queue with the 1 ms time-out. */
int mbrRegistrySend(MbrModuleData *d, unsigned id, const IpsMsg *msg, size_t len);

/* PROCESS_EXIT to every registered module's queue, in id order. */
void mbrRegistryExitAll(MbrModuleData *d);

/* Closes every queue handle the registry holds (process end). */
void mbrRegistryClose(MbrModuleData *d);

#endif /* MBR_REGISTRY_H */
