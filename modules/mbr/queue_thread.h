/*
 * The loop the broker's two queue threads share: wait for start-up, hand
 * every message to the thread's handler, end after the message that finds
 * bExit set.
 */
#ifndef MBR_QUEUE_THREAD_H
#define MBR_QUEUE_THREAD_H

#include <stddef.h>

#include "mbr_data.h"

typedef void (*MbrMsgHandler)(MbrModuleData *d, const IpsMsg *msg, size_t len);

/* Runs as thread name (fnc in log lines) on queue mq until bExit. */
void mbrServeQueue(MbrModuleData *d, mqd_t mq, MbrMsgHandler handle,
		   const char *name, const char *fnc);

#endif /* MBR_QUEUE_THREAD_H */
