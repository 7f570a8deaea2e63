/*
 * The image processing manager's state: one zeroed record per process
 * (IpmModuleData) with the queues, channel copies, MSC object table, image
 * users of processing requests, the start-up and exit flags, and the
 * acquisition configuration and camera model the vision runtime is given.
 */
#ifndef IPM_DATA_H
#define IPM_DATA_H

#include <mqueue.h>
#include <pthread.h>
#include <stdint.h>

#include "ips_lib.h"
#include "ips_msc.h"
#include "online_vsm.h"

#define IPM_MODULE_NAME		"IPM"
#define IPM_VERSION		"5.0.0"

/* Where the manager keeps its files (test builds may place them elsewhere). */
#ifndef IPM_WORK_DIR
#define IPM_WORK_DIR		"/mnt/user/VP"
#endif
#ifndef IPM_ACQ_CONFIG_FILE
#define IPM_ACQ_CONFIG_FILE	IPS_ACQ_CONFIG_FILE
#endif
#ifndef IPM_CAMERA_MODEL_FILE
#define IPM_CAMERA_MODEL_FILE	"/tmp/camera-model"
#endif
#define IPM_PATH_SIZE		256

/* A parked processing request is cancelled once it is this old. */
#ifndef IPM_TIMEOUT_US
#define IPM_TIMEOUT_US		60000000u
#endif
/* "Nothing to check": the next time-out check is a year away. */
#define IPM_YEAR_TO_US		(365ull * 24 * 3600 * 1000000)

#define IPM_IMG_REF_MAX		16	/* image references per request */

/* Users of one IMG buffer by processing requests. */
typedef struct ImgUser {
	uint32_t maxUsers;
	uint32_t userCounter;
	uint32_t autoRelease;
	uint32_t available;
} ImgUser;

/* Images named by the request in one MSC F2C buffer. */
typedef struct ImgRefList {
	uint32_t imgRefNum;
	struct {
		uint8_t idx;
		uint32_t locked;
	} ref[IPM_IMG_REF_MAX];
} ImgRefList;

typedef struct IpmModuleData {
	mqd_t ippMq;			/* /IPPMQ_IPM: parked requests */
	mqd_t ipeMq;			/* /IPEMQ_IPM: executable requests */
	pthread_mutex_t imgMutex;	/* guards imgUser */
	ImgUser imgUser[IPS_COM_DIR_BUF_MAX];
	ImgRefList imgRef[IPS_COM_DIR_BUF_MAX];	/* by MSC F2C index */
	IPS_COM_DIR imgDir[2];		/* F2C, C2F; pComCrtl set */
	IPS_COM_DIR mscDir[2];
	MscObjDesc objTab[IPS_MSC_OBJ_COUNT];
	pthread_t rxMqReceiveThreadHnd;
	pthread_t imgProcExeThreadHnd;
	pthread_mutex_t mutexCond;	/* guards bInit, bExit */
	pthread_cond_t cond;
	uint32_t TIMEOUT;		/* microseconds */
	unsigned logLevel;
	mqd_t rxMq;			/* /RXMQ_IPM */
	int bInit;
	int bExit;
	ipsm_acq_config_versioned acqConfig;	/* as the runtime accepted it */
	uint8_t cameraModel;

	/* monotonic microseconds at which parked requests are checked next */
	uint64_t nextTimeoutCheck;

	/* where the module keeps its files (defaults above) */
	char workDir[IPM_PATH_SIZE];
	char acqConfigPath[IPM_PATH_SIZE];
	char cameraModelPath[IPM_PATH_SIZE];
} IpmModuleData;

#endif /* IPM_DATA_H */
