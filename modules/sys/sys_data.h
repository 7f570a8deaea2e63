/*
 * The system module's state: one zeroed record per process. Object callbacks
 * reach it through sysData(); they all run on the receive thread, so the
 * object state needs no lock.
 */
#ifndef SYS_DATA_H
#define SYS_DATA_H

#include <mqueue.h>
#include <pthread.h>
#include <stdint.h>

#include "ips_msc.h"
#include "semver.h"

#define SYS_MODULE_NAME		"SYS"
#define SYS_MODULE_VERSION	"5.0.0"
#define SYS_CAMERA_NAME_MAX	64
#define SYS_CAMERA_NAME_DEFAULT	"Z&Q Vision System"
#define SYS_TIME_RING_LEN	256
#define SYS_TIME_AVG_LEN	32

/* Statistics of the slewing time writes since the last reset. */
typedef struct TimeAdjustStats {
	int32_t min;
	int32_t max;
	uint32_t count;
	int32_t sum;		/* of the last SYS_TIME_AVG_LEN differences */
	uint8_t index;		/* next ring slot */
	int32_t ring[SYS_TIME_RING_LEN];
} TimeAdjustStats;

typedef struct SysModuleData {
	char cameraName[SYS_CAMERA_NAME_MAX + 1];
	IPS_COM_DIR imgDir[2];
	IPS_COM_DIR mscDir[2];
	MscObjDesc mscObj[IPS_MSC_OBJ_COUNT];
	mqd_t rxMq;
	pthread_t rxMqReceiveThreadHnd;
	int bInit;
	int bExit;
	pthread_mutex_t mutexCond;
	pthread_cond_t cond;
	semver_t linuxVersion;
	unsigned cpuCount;
	int timeSetOnce;
	TimeAdjustStats timeStats;
	unsigned logLevel;
} SysModuleData;

SysModuleData *sysData(void);

/* Zeroes the record and sets the default camera name. */
void sysDataReset(unsigned logLevel);

#endif /* SYS_DATA_H */
