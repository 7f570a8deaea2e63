/*
 * The broker's receive thread "MBR: RXMQ": serves /RXMQ_MBR (registrations,
 * EWM values, log entries, image hand-overs, MSC requests for module 0,
 * shutdown).
 */
#ifndef MBR_RX_THREAD_H
#define MBR_RX_THREAD_H

#include <stddef.h>

#include "mbr_data.h"

/* Thread body; arg is the broker's MbrModuleData. */
void *rxMqThread(void *arg);

/* Handles one message received from /RXMQ_MBR. */
void mbrRxHandleMsg(MbrModuleData *d, const IpsMsg *msg, size_t len);

/* Gives an image that cannot be passed on back to the FPGA. */
void mbrReleaseImage(MbrModuleData *d, const IpsMsg *msg, const char *fnc);

#endif /* MBR_RX_THREAD_H */
