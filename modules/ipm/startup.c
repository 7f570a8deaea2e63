/*
 * Start and stop of the manager.
 */
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "acq_config.h"
#include "camera_model.h"
#include "img_exe_thread.h"
#include "ipm_msg.h"
#include "ipm_state.h"
#include "leftover_images.h"
#include "msc_objects.h"
#include "rx_thread.h"
#include "startup.h"

/* Brings the manager up, parks the main thread until an exit is requested, and takes the module
   down again. moduleInit runs its steps in a fixed order and stops at the first one that returns
   nonzero. All steps work on the one IpmModuleData record, which is also the argument of both
   threads. The threads are created before the settings are read, but they wait for bInit, so
   ipmSetInit has to stay the last step. */
void ipmDefaults(IpmModuleData *d, unsigned logLevel)
{
	memset(d, 0, sizeof(*d));
	d->logLevel = logLevel;
	/* Zero could be a real descriptor, so -1 marks a queue that is not open. moduleExit tests rxMq
	   against it before closing. */
	d->rxMq = (mqd_t)-1;
	d->ippMq = (mqd_t)-1;
	d->ipeMq = (mqd_t)-1;
	d->TIMEOUT = IPM_TIMEOUT_US;
	/* A moment this far ahead means that no check is pending: receive() waits without a deadline
	   while at least half of IPM_YEAR_TO_US remains. */
	d->nextTimeoutCheck = ipsGetMonotonicUs() + IPM_YEAR_TO_US;
	snprintf(d->workDir, sizeof(d->workDir), "%s", IPM_WORK_DIR);
	snprintf(d->acqConfigPath, sizeof(d->acqConfigPath), "%s", IPM_ACQ_CONFIG_FILE);
	snprintf(d->cameraModelPath, sizeof(d->cameraModelPath), "%s",
		 IPM_CAMERA_MODEL_FILE);
}

static int createQueue(const char *name, long depth, mqd_t *mq)
{
	/* Opened for both directions, because ipmQueueInitVsm sends on the same rxMq descriptor that
	   the receive thread reads. */
	if (ipsMqCreate(name, depth, O_RDWR, mq)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "mq_open(%s)", name);
		return 1;
	}
	if (ipsLibMqPerms(name, *mq)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "mq_perms(%s)", name);
		return 1;
	}
	return 0;
}

/* Unlike the request queues, this one is not flushed on opening: ipmHandOnLeftoverImages still
   needs the messages an earlier run left in it. */
int ipmOpenRxQueue(IpmModuleData *d)
{
	return createQueue(IPS_MQ_NAME_RX_IPM, IPS_MQ_DEPTH_MODULE, &d->rxMq);
}

/* A request queue of an earlier run holds requests of a dead process. */
static int createRequestQueue(const char *name, mqd_t *mq)
{
	if (ipsMqCreate(name, IPS_MQ_DEPTH_IPM_REQ, O_RDWR, mq)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "mq_open(%s)", name);
		return 1;
	}
	ipsMsgRxFlush(*mq);
	if (ipsLibMqPerms(name, *mq)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "mq_perms(%s)", name);
		return 1;
	}
	return 0;
}

int ipmSetupModule(IpmModuleData *d)
{
	IpsPcieMapInfo map;
	uint8_t *bar;

	if (ipsGetComDir(IPS_COM_CHAN_IMG, d->imgDir)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "Read shared IMG COM Buffer");
		return 1;
	}
	if (ipsGetComDir(IPS_COM_CHAN_MSC, d->mscDir)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "Read shared MSC COM Buffer");
		return 1;
	}
	/* The mapping must reach past the last byte of the C2F handshake register, since a pointer to
	   it is formed below. */
	if (ipsGetPcieMapInfo(&map) || !map.barAddr ||
	    map.barLen < ZPD_REG_IMG_C2F_HSH + sizeof(uint32_t)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "Read PCIe BAR(REG) Buffer");
		return 1;
	}
	bar = map.barAddr;
	d->imgDir[IPS_COM_F2C].pComCrtl = (ComHandshakeReg *)(void *)(bar + ZPD_REG_IMG_F2C_HSH);
	d->imgDir[IPS_COM_C2F].pComCrtl = (ComHandshakeReg *)(void *)(bar + ZPD_REG_IMG_C2F_HSH);

	if (initMscObjects(d))
		return 1;
	if (pthread_mutex_init(&d->imgMutex, NULL) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "pthread_mutex_init(imgMutex)");
		return 1;
	}
	d->TIMEOUT = IPM_TIMEOUT_US;
	if (createRequestQueue(IPS_MQ_NAME_IPP_IPM, &d->ippMq) ||
	    createRequestQueue(IPS_MQ_NAME_IPE_IPM, &d->ipeMq))
		return 1;
	if (pthread_mutex_init(&d->mutexCond, NULL) != 0 ||
	    pthread_cond_init(&d->cond, NULL) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "pthread_mutex_init(mutexCond)");
		return 1;
	}
	return 0;
}

int ipmStartThreads(IpmModuleData *d)
{
	if (pthread_create(&d->imgProcExeThreadHnd, NULL, imgProcExeThread, d) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "pthread_create imgProcExeThread");
		return 1;
	}
	if (pthread_create(&d->rxMqReceiveThreadHnd, NULL, rxMqReceiveThread, d) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "pthread_create rxMqReceiveThreadHnd");
		return 1;
	}
	/* stopped by PROCESS_EXIT, never joined */
	pthread_detach(d->imgProcExeThreadHnd);
	pthread_detach(d->rxMqReceiveThreadHnd);
	return 0;
}

int ipmRereadSettings(IpmModuleData *d)
{
	/* The camera model is read only if the acquisition settings returned 0, as || stops at the
	   first failure. */
	return ipmAcqConfigReread(d) || ipmCameraModelReread(d);
}

int ipmQueueInitVsm(IpmModuleData *d)
{
	IpsMsg msg;

	/* The message is a bare header without event data. The receive thread handles it once bInit is
	   set, so the vision runtime is started on that thread and not on the main one. */
	ipmMsgInit(&msg, IPS_EVENT_TYPE_INIT_VSM, IPS_MSG_PRIO_HIGH);
	/* the queue was just flushed: a plain blocking send cannot stall */
	if (mq_send(d->rxMq, (const char *)msg.raw, IPS_MSG_HDR_LEN, IPS_MSG_PRIO_HIGH)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "mq_send(INIT_VSM)");
		return 1;
	}
	return 0;
}

int moduleInit(IpmModuleData *d, unsigned logLevel)
{
	IpsModuleCfg cfg = { .name = IPM_MODULE_NAME, .moduleId = IPS_MID_IPM };

	pthread_setname_np(pthread_self(), "IPM: MAIN");
	ipmDefaults(d, logLevel);
	if (ipsLibConfigure(logLevel, cfg))
		return 1;
	if (ipmOpenRxQueue(d))
		return 1;
	if (ipsLibInit())
		return 1;

	if (ipmSetupModule(d))
		return 1;
	/* drains the receive queue, giving back what an earlier run held */
	ipmHandOnLeftoverImages(d);
	/* INIT_VSM has to be queued after the draining above, which would otherwise take it out again.
	   The settings are read before bInit is set, so startRuntime finds them loaded when it applies
	   them. */
	if (ipmStartThreads(d) || ipmRereadSettings(d) || ipmQueueInitVsm(d))
		return 1;
	ipmSetInit(d, 1, "main thread");
	ipsLogPrint(IPS_LOG_DEBUG, "moduleInit", "OK");
	return 0;
}

void idleLoop(IpmModuleData *d)
{
	if (pthread_mutex_lock(&d->mutexCond) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "pthread_mutex_lock(mutexCond): idleLoop");
		/* without the lock, poll the flag instead of waiting on cond */
		while (!ipmExitRequested(d))
			ipmSleepMs(100);
		return;
	}
	/* bExit is tested again after each wake-up, because pthread_cond_wait may return without a
	   signal and the same cond also serves the wait for bInit. */
	while (!d->bExit)
		pthread_cond_wait(&d->cond, &d->mutexCond);
	if (pthread_mutex_unlock(&d->mutexCond) != 0)
		ipsLogPrint(IPS_LOG_ERROR, __func__, "pthread_mutex_unlock(mutexCond): idleLoop");
}

int moduleExit(IpmModuleData *d)
{
	ipmSetInit(d, 0, "main thread");
	if (ipsModuleUnregister(IPS_MID_IPM))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "ipsModuleUnregister");
	ipsGenExitMsg(IPS_MQ_NAME_RX_IPM);
	ipsGenExitMsg(IPS_MQ_NAME_IPE_IPM);
	/* The threads are detached and cannot be joined, so this pause gives them time to act on the
	   exit messages before the receive queue is closed. */
	ipmSleepMs(100);
	if (d->rxMq != (mqd_t)-1) {
		mq_close(d->rxMq);
		mq_unlink(IPS_MQ_NAME_RX_IPM);
	}
	if (ipsLibExit())
		ipsLogPrint(IPS_LOG_ERROR, __func__, "IPSM exit");
	else
		ipsLogPrint(IPS_LOG_INFO, __func__, "IPSM exit successfully");
	printf("IPS Module %s[%d] exit\n", IPM_MODULE_NAME, IPS_MID_IPM);
	fflush(stdout);
	/* Failures on the way out are logged but do not change the result, which main returns as the
	   exit status. */
	return 0;
}
