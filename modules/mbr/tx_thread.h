/*
 * The broker's transmit thread "MBR: TXMQ": serves /TXMQ_MBR, hands MSC
 * answers to the FPGA and returns released image buffers.
 */
#ifndef MBR_TX_THREAD_H
#define MBR_TX_THREAD_H

#include <stddef.h>

#include "mbr_data.h"

/* The FPGA busy wait: 2 ms steps, an answer this old is dropped. */
#define MBR_TX_BUSY_STEP_MS	2u
#define MBR_TX_DROP_AGE_US	501000u

/* Thread body; arg is the broker's MbrModuleData. */
void *txMqThread(void *arg);

/* Handles one message received from /TXMQ_MBR. */
void mbrTxHandleMsg(MbrModuleData *d, const IpsMsg *msg, size_t len);

void exe_IPS_EVENT_TYPE_MSC_TX_DATA(MbrModuleData *d, const IpsMsg *msg, size_t len);
void exe_IPS_EVENT_TYPE_IMG_RELEASE(MbrModuleData *d, const IpsMsg *msg);

#endif /* MBR_TX_THREAD_H */
