/*
 * The jobs module's state and lane file formats. One zeroed record per
 * process, reached through jobsData(); mutexChild guards the lane's
 * laneActive and childPid, mutexCond guards bInit, bExit and the condition.
 */
#ifndef JOBS_DATA_H
#define JOBS_DATA_H

#include <mqueue.h>
#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>

#include "ips_msc.h"

#define JOBS_MODULE_NAME	"JOBS"
#define JOBS_MODULE_VERSION	"5.0.0"
#define JOBS_DIR		"/mnt/user/jobs"
#define JOBS_LANE		1u	/* the module's one lane */
#define JOBS_LANE_MAX		1u
#define JOBS_BLOB_VERSION	1u

/* Written by the master; the module rewrites it only to reset the lane. */
typedef struct JobsControlBlob {
	uint8_t version;
	uint8_t jobId;
	uint8_t interface;
	uint8_t command;
} JobsControlBlob;

/* Written by the module and by the running job program. */
typedef struct JobsStatusBlob {
	uint8_t version;
	uint8_t jobId;
	uint8_t interface;
	int8_t state;
} JobsStatusBlob;

/* Lane states the module writes. */
#define JOBS_STATE_IDLE		0
#define JOBS_STATE_READY	3
#define JOBS_STATE_LAUNCHED	4
#define JOBS_STATE_ERROR	(-2)
#define JOBS_STATE_NO_CONTROL	(-4)
#define JOBS_STATE_NO_JOB	(-5)
#define JOBS_STATE_NO_INTERFACE	(-6)
#define JOBS_STATE_NO_PROGRAM	(-8)
#define JOBS_STATE_FAILED_JOB	(-9)

/* Control commands. */
#define JOBS_CMD_NONE		0
#define JOBS_CMD_PREPARE	1
#define JOBS_CMD_START		2
#define JOBS_CMD_RESERVED_16	16
#define JOBS_CMD_RESERVED_17	17
#define JOBS_CMD_STOP		32

/* Triggers of control_trigger. */
#define HOT	1
#define COLD	2

typedef struct JobsModuleData {
	IPS_COM_DIR imgDir[2];
	IPS_COM_DIR mscDir[2];
	MscObjDesc mscObj[IPS_MSC_OBJ_COUNT];
	mqd_t rxMq;
	pthread_t rxMqReceiveThreadHnd;
	int bInit;
	int bExit;
	pthread_mutex_t mutexCond;
	pthread_cond_t cond;
	pthread_mutex_t mutexChild;
	uint8_t laneActive[JOBS_LANE_MAX + 1];	/* indexed by lane */
	pid_t childPid[JOBS_LANE_MAX + 1];
	unsigned logLevel;
} JobsModuleData;

JobsModuleData *jobsData(void);

/* Zeroes the record and initialises its mutexes and condition. */
void jobsDataReset(unsigned logLevel);

#endif /* JOBS_DATA_H */
