/*
 * Thread "IPM: RXMQ": serves /RXMQ_IPM (MSC requests, image-ready events,
 * runtime start and reload, PROCESS_EXIT) and runs the time-out check of
 * parked processing requests when it is due.
 */
#ifndef IPM_RX_THREAD_H
#define IPM_RX_THREAD_H

#include <stddef.h>

#include "ipm_data.h"

/* Thread entry; the argument is the module record. */
void *rxMqReceiveThread(void *arg);

/* Handles one message of /RXMQ_IPM. */
void ipmRxHandle(IpmModuleData *d, const IpsMsg *msg, size_t len);

/* Runs the time-out check when its moment has come; nonzero when it ran. */
int ipmTimeoutCheckIfDue(IpmModuleData *d);

#endif /* IPM_RX_THREAD_H */
