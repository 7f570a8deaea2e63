/*
 * zoq_ipsm_jobs: the jobs module (IPS module "JOBS", id 5). Start-up, the
 * receive thread that answers MSC requests (and so runs every HOT trigger),
 * the main thread's idle loop that reaps job programs, and exit.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "ips_lib.h"
#include "ips_msc.h"
#include "job_control.h"
#include "jobs_data.h"
#include "jobs_msc.h"
#include "lane_files.h"

#define JOBS_MODULE_ID	IPS_MID_JOBS
#define JOBS_RX_MQ	IPS_MQ_NAME_RX_JOBS

static void fatalIn(const char *fnc, const char *line)
{
	ipsLogPrint(IPS_LOG_ERROR, fnc, "%s", line);
	ipsPrintErrorAndExit(line);
}

static void fatal(const char *line)
{
	fatalIn("moduleInit", line);
}

static void setExit(JobsModuleData *jd)
{
	if (pthread_mutex_lock(&jd->mutexCond)) {
		ipsLogPrint(IPS_LOG_ERROR, "rxMqReceiveThread",
			    "pthread_mutex_lock(mutexCond): main thread (exit)");
		return;
	}
	jd->bExit = 1;
	pthread_cond_broadcast(&jd->cond);
	if (pthread_mutex_unlock(&jd->mutexCond))
		ipsLogPrint(IPS_LOG_ERROR, "rxMqReceiveThread",
			    "pthread_mutex_unlock(mutexCond): main thread (exit)");
}

static void *rxMqReceiveThread(void *arg)
{
	JobsModuleData *jd = arg;
	size_t len;
	IpsMsg msg;

	ipsWaitUntilStatusTrue(&jd->bInit, &jd->mutexCond, &jd->cond);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");
	do {
		if (ipsMsgRxBlocking(jd->rxMq, &msg, &len)) {
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid IPS MSG Received");
			continue;
		}
		if (msg.hdr.txMid > IPS_MID_MAX) {
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid IPSM ID:%d", msg.hdr.txMid);
			continue;
		}
		if (msg.hdr.eType == IPS_EVENT_TYPE_MSC_RX_DATA) {
			ipsMscServeRequest(&msg, jd->mscDir, jd->mscObj);
		} else if (msg.hdr.eType == IPS_EVENT_TYPE_PROCESS_EXIT) {
			ipsLogPrint(IPS_LOG_INFO, __func__, "IPS_EVENT_TYPE_PROCESS_EXIT mid:%d",
				    msg.hdr.txMid);
			setExit(jd);
		} else {
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid event type: %d",
				    msg.hdr.eType);
		}
	} while (!jd->bExit);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "exit");
	return NULL;
}

/* A lane left half-way at the last exit is resumed or reset. */
static void coldStart(void)
{
	int rc = control_trigger(JOBS_LANE, COLD);

	if (!rc)
		return;
	ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "(cold) trigger of lane %u failed with %d!",
		    JOBS_LANE, rc);
	if (clean_lane_state(JOBS_LANE)) {
		ipsLogPrint(IPS_LOG_FATAL, "moduleInit", "cannot clean job lane %u state!", JOBS_LANE);
		ipsPrintErrorAndExit("clean_lane_state");
	}
}

static void moduleInit(JobsModuleData *jd, unsigned level)
{
	IpsModuleCfg cfg = { .name = JOBS_MODULE_NAME, .moduleId = JOBS_MODULE_ID };
	char line[96];

	if (chdir(JOBS_DIR)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "cannot chdir to '" JOBS_DIR "': %s",
			    strerror(errno));
		ipsPrintErrorAndExit("chdir");
	}
	jobsDataReset(level);
	if (ipsLibConfigure(level, cfg))
		fatal("Configure Lib failure");

	ipsLogPrint(IPS_LOG_DEBUG, "moduleInit", "creating message queue %s", JOBS_RX_MQ);
	if (ipsMqCreate(JOBS_RX_MQ, IPS_MQ_DEPTH_MODULE, O_RDONLY, &jd->rxMq)) {
		snprintf(line, sizeof(line), "mq_open(%s) : %s", JOBS_RX_MQ, strerror(errno));
		fatal(line);
	}
	if (ipsLibMqPerms(JOBS_RX_MQ, jd->rxMq)) {
		snprintf(line, sizeof(line), "mq_perms(%s)", JOBS_RX_MQ);
		fatal(line);
	}
	if (ipsLibInit())
		fatal("Init Lib failure");
	ipsMsgRxFlush(jd->rxMq);

	if (ipsGetComDir(IPS_COM_CHAN_IMG, jd->imgDir))
		fatal("Read shared IMG COM Buffer");
	if (ipsGetComDir(IPS_COM_CHAN_MSC, jd->mscDir))
		fatal("Read shared MSC COM Buffer");
	if (initMscObjects(jd->mscObj))
		fatal("initMscObjects");
	if (initLanes())
		fatal("initLanes");
	coldStart();

	if (pthread_create(&jd->rxMqReceiveThreadHnd, NULL, rxMqReceiveThread, jd))
		fatal("pthread_create rxMqReceiveThreadHnd");
	pthread_setname_np(jd->rxMqReceiveThreadHnd, "JOBS: RXMQ");
	if (ipsModuleRegister(JOBS_MODULE_ID, JOBS_RX_MQ)) {
		snprintf(line, sizeof(line), "ipsModuleRegister(%s)", JOBS_RX_MQ);
		fatal(line);
	}

	if (pthread_mutex_lock(&jd->mutexCond))
		fatal("pthread_mutex_lock(mutexCond): main thread");
	jd->bInit = 1;
	pthread_cond_broadcast(&jd->cond);
	if (pthread_mutex_unlock(&jd->mutexCond))
		fatal("pthread_mutex_unlock(mutexCond): main thread");
	ipsLogPrint(IPS_LOG_DEBUG, "moduleInit", "OK");
}

static int moduleExit(JobsModuleData *jd)
{
	jd->bInit = 0;
	/* as at start, a failed step of the exit ends the process with its name */
	if (ipsModuleUnregister(JOBS_MODULE_ID))
		fatalIn(__func__, "ipsModuleUnregister");
	ipsGenExitMsg(JOBS_RX_MQ);
	usleep(100 * 1000);
	mq_close(jd->rxMq);
	mq_unlink(JOBS_RX_MQ);
	if (ipsLibExit())
		fatalIn(__func__, "IPSM exit");
	ipsLogPrint(IPS_LOG_INFO, __func__, "IPSM exit successfully");
	printf("IPS Module %s[%d] exit\n", JOBS_MODULE_NAME, JOBS_MODULE_ID);
	fflush(stdout);
	return 0;
}

int main(int argc, char **argv)
{
	JobsModuleData *jd = jobsData();
	unsigned level = 0;

	if (ipsParseCmdLine(&argc, argv, &level) || argc != 1)
		ipsPrintErrorAndExit("Invalid command line argument");
	printf("IPS Module %s[%d] Logging Level: %d\n", JOBS_MODULE_NAME, JOBS_MODULE_ID, level);
	fflush(stdout);

	moduleInit(jd, level);

	printf("IPS Module %s[%d] Version: %s OP\n", JOBS_MODULE_NAME, JOBS_MODULE_ID,
	       JOBS_MODULE_VERSION);
	fflush(stdout);
	ipsLogPrint(IPS_LOG_NOTICE, __func__, "IPSM[%d] Version:%s started successfully",
		    JOBS_MODULE_ID, JOBS_MODULE_VERSION);
	if (sd_notify(0, "READY=1") < 0)
		ipsPrintErrorAndExit("sd_notify");

	idleLoop();
	return moduleExit(jd);
}
