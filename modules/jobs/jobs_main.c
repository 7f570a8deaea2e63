/*
 * zoq_ipsm_jobs: the jobs module (IPS module "JOBS", id 5). Its own start
 * steps: the working directory, the lane files and the COLD trigger; its main
 * thread reaps job programs. The rest of its life is the library's.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "ips_lib.h"
#include "ips_log.h"
#include "ips_module_life.h"
#include "job_control.h"
#include "jobs_data.h"
#include "jobs_msc.h"
#include "lane_files.h"

static void resetInJobsDir(unsigned level)
{
	if (chdir(JOBS_DIR)) {
		ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "cannot chdir to '" JOBS_DIR "': %s",
			    strerror(errno));
		ipsPrintErrorAndExit("chdir");
	}
	jobsDataReset(level);
}

/* The lanes exist, and a lane left half-way at the last exit is resumed or reset. */
static const char *prepareLanes(void)
{
	int rc;

	pthread_mutex_init(&jobsData()->mutexChild, NULL);
	if (initLanes())
		return "initLanes";
	rc = control_trigger(JOBS_LANE, COLD);
	if (!rc)
		return NULL;
	ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "(cold) trigger of lane %u failed with %d!",
		    JOBS_LANE, rc);
	if (clean_lane_state(JOBS_LANE)) {
		ipsLogPrint(IPS_LOG_FATAL, "moduleInit", "cannot clean job lane %u state!", JOBS_LANE);
		ipsPrintErrorAndExit("clean_lane_state");
	}
	return NULL;
}

static int notifyReady(void)
{
	return sd_notify(0, "READY=1");
}

int main(int argc, char **argv)
{
	static IpsModuleLife life;
	JobsModuleData *jd = jobsData();

	life = (IpsModuleLife){
		.cfg = { .name = JOBS_MODULE_NAME, .moduleId = IPS_MID_JOBS },
		.version = JOBS_MODULE_VERSION,
		.rxMqName = IPS_MQ_NAME_RX_JOBS,
		.rxThreadName = "JOBS: RXMQ",
		.configureFailLine = "Configure Lib failure",
		.initFailLine = "Init Lib failure",
		/* a jobs module that cannot leave cleanly says so in its exit status */
		.exitFailureFatal = 1,
		.st = { jd->imgDir, jd->mscDir, jd->mscObj, &jd->rxMq, &jd->rxMqReceiveThreadHnd,
			&jd->bInit, &jd->bExit, &jd->mutexCond, &jd->cond },
		.reset = resetInJobsDir,
		.initObjects = initMscObjects,
		.beforeThreads = prepareLanes,
		.idle = idleLoop,
		.notifyReady = notifyReady,
	};
	return ipsModuleMain(&life, argc, argv);
}
