/*
 * The broker's state: one zeroed record per process (MbrModuleData) with the
 * registry of module queues, the channel copies, the register addresses, the
 * start-up and exit flags and the fieldbus log list.
 */
#ifndef MBR_DATA_H
#define MBR_DATA_H

#include <mqueue.h>
#include <pthread.h>
#include <stdint.h>

#include "ips_lib.h"
#include "ips_msc.h"

#define MBR_MODULE_NAME		"MBR"
#define MBR_VERSION		"5.0.0"

#define MBR_MODULE_COUNT	16	/* registry entries, ids 0..15 */
#define MBR_QNAME_SIZE		16	/* at most 12 characters and a NUL */
#define MBR_REQUIRED_COUNT	4	/* modules 0, 1, 2 and 5 */

/* The log list keeps at most this many entries; older ones are dropped. */
#define MBR_LOG_LIST_MAX	1024u

/* CPU control bits the broker clears at start. */
#define MBR_CPU_CTRL_START_CLEAR 0x00020602u

/* Handshake channels the driver event thread consumes. */
enum { MBR_CH_IMG, MBR_CH_MSC, MBR_CH_COUNT };

/* One registry entry per module id. */
typedef struct IpsmEntry {
	char qName[MBR_QNAME_SIZE];	/* the module's receive queue */
	uint64_t ewm[IPS_EWM_REG_COUNT];	/* last reported error, warning, message */
	int32_t mqHnd;			/* opened read-write; -1 when unregistered */
	uint32_t reserved;
	uint32_t required;		/* counted as a registered required module */
	uint32_t registered;
} IpsmEntry;

/* One stored fieldbus log entry. */
typedef struct LogEntryNode {
	struct LogEntryNode *next;
	IpsPlkLogEntry entry;
} LogEntryNode;

typedef struct MbrModuleData {
	MscObjDesc objTab[IPS_MSC_OBJ_COUNT];	/* must stay first: see msc_objects.c */
	IPS_COM_DIR imgDir[2];		/* F2C, C2F */
	IPS_COM_DIR mscDir[2];		/* F2C, C2F */
	IpsModuleCfg cfg;
	IpsmEntry registry[MBR_MODULE_COUNT];
	ZpdDrvCfgPara drvCfg;

	pthread_t rxMqThreadHnd;
	pthread_t txMqThreadHnd;
	pthread_t pcieDrvReadThreadHnd;
	pthread_t hshWatchThreadHnd;

	pthread_mutex_t mutexCond;	/* guards bInit, bExit */
	pthread_cond_t cond;

	/* BAR 0 registers */
	uint32_t *pCpuCtrlReg;
	uint64_t *pEwmOutReg[IPS_EWM_REG_COUNT];

	unsigned requiredCnt;		/* required modules registered now */
	unsigned requiredNum;		/* required modules in all */
	unsigned logLevel;
	int drvFd;
	uint8_t *barAddr;
	uint32_t barLen;
	mqd_t rxMq;			/* /RXMQ_MBR, read-write */
	mqd_t txMq;			/* /TXMQ_MBR, read-write */
	int bInit;
	int bExit;

	/* fieldbus log list, written by the receive thread only */
	LogEntryNode *logHead;
	LogEntryNode *logTail;
	unsigned logCount;
	unsigned long logDropped;

	/*
	 * Registry entries change on the receive thread while the driver event
	 * thread sends to their queues; this lock lets a departing module's
	 * queue handle be closed without a sender still holding its number.
	 */
	pthread_rwlock_t regLock;

	/*
	 * F2C hand-overs are served on every driver event and by a periodic
	 * check, so one lost event byte cannot stall a channel. hshLock keeps
	 * the two paths apart; servedAhead counts batches served before their
	 * own event byte arrived, whose late byte then finds nothing to do.
	 */
	pthread_mutex_t hshLock;
	unsigned servedAhead[MBR_CH_COUNT];
	uint32_t hshSeen[MBR_CH_COUNT];	/* pending value at the previous check */
} MbrModuleData;

#endif /* MBR_DATA_H */
