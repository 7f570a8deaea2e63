/*
 * The library's state record, one per process. Internal to the library and
 * its own parts (MSC dispatcher, file object); modules use the functions of
 * ips_lib.h.
 */
#ifndef IPS_LIB_DATA_H
#define IPS_LIB_DATA_H

#include <stdint.h>
#include <mqueue.h>
#include <pthread.h>

#include "ips_lib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPS_DEV_PATH_LEN	64

typedef struct IpsLibData {
	/* configuration */
	unsigned logLevel;	/* read without lock through __atomic loads */
	char moduleName[IPS_MODULE_NAME_MAX + 1];
	uint8_t moduleId;
	pthread_mutex_t logMutex;
	pthread_mutex_t ewmMutex;	/* guards ewmReg, ewmDirty, moduleStatus */
	int initialised;		/* ipsLibInit succeeded */

	/* driver */
	char devPath[IPS_DEV_PATH_LEN];
	int drvFd;			/* 0: none */
	uint32_t drvVersion[3];		/* major, minor, patch */
	ZpdDrvCfgPara drvCfg;

	/* mapped channels: [IPS_COM_F2C], [IPS_COM_C2F] */
	IPS_COM_DIR imgDir[2];
	IPS_COM_DIR mscDir[2];
	IPS_COM_DIR dmaDir;		/* copy of IMG C2F: DMA_R/DMA_W buffers */
	void *barAddr;
	uint32_t barLen;

	/* broker queues, opened write-only; (mqd_t)-1 before ipsLibInit */
	mqd_t mbrRxMq;
	mqd_t mbrTxMq;

	/* EWM registers and module status byte, under ewmMutex */
	uint64_t ewmReg[IPS_EWM_REG_COUNT];
	uint8_t ewmDirty;		/* bit r: last send of register r failed */
	uint8_t moduleStatus;		/* STA */
} IpsLibData;

/* The process's library state. */
IpsLibData *ipsGetLibData(void);

#ifdef __cplusplus
}
#endif

#endif /* IPS_LIB_DATA_H */
