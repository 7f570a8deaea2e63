/*
 * Test support: puts the library into the state ipsLibInit leaves behind,
 * with caller-provided memory in place of the driver's mappings. For tests
 * only; no module program calls it.
 */
#ifndef IPS_LIB_TESTING_H
#define IPS_LIB_TESTING_H

#include <stdint.h>
#include <mqueue.h>

#include "ips_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One channel direction backed by caller memory. */
typedef struct IpsLibTestDir {
	uint32_t num;		/* buffers, 0..128 */
	uint32_t size;		/* bytes per buffer */
	uint8_t *mem;		/* num * size bytes; buffer i at mem + i * size */
	uint32_t *descTab;	/* num * 2 words, or null */
} IpsLibTestDir;

typedef struct IpsLibTestSetup {
	IpsLibTestDir img[2];	/* F2C, C2F */
	IpsLibTestDir msc[2];	/* F2C, C2F */
	void *barAddr;
	uint32_t barLen;
	mqd_t mbrRxMq;		/* stands for /RXMQ_MBR */
	mqd_t mbrTxMq;		/* stands for /TXMQ_MBR */
	uint32_t drvVersion[3];	/* reported by ipsGetDrvVersion */
	uint32_t fpgaPara;	/* last word of the driver configuration */
} IpsLibTestSetup;

/*
 * After ipsLibConfigure: fills the driver configuration words (version 1,
 * counts and sizes of the directions, NET zero), the IMG and MSC pairs, the
 * DMA-buffer directory, BAR 0 and the broker queue handles, and sets the
 * initialised flag. Refuses (1) more than 128 buffers in a direction and MSC
 * buffers below 16 KiB, exactly as ipsLibInit does.
 */
int ipsLibTestSetupChannels(const IpsLibTestSetup *setup);

#ifdef __cplusplus
}
#endif

#endif /* IPS_LIB_TESTING_H */
