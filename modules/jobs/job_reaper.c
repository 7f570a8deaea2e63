/*
 * The main thread: sleeps until a job program runs, waits for it and records
 * a failed job in its lane. mutexCond is held except while blocked in wait,
 * so neither a launch's broadcast nor PROCESS_EXIT can be lost.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "ips_log.h"
#include "job_control.h"
#include "lane_files.h"

/* Exit statuses for a broken mutexChild, where the lane state is lost. */
#define REAPER_EXIT_UNLOCK_DECIDE	21
#define REAPER_EXIT_LOCK_REAP		22
#define REAPER_EXIT_UNLOCK_REAP		23

/* 1 when the lane has a child to wait for, 0 when not, -1 on a lock error. */
static int waitNecessary(JobsModuleData *jd)
{
	int err = pthread_mutex_lock(&jd->mutexChild);
	int need;

	if (err) {
		ipsLogPrint(IPS_LOG_ERROR, "idleLoop", "error in pthread_mutex_lock! %s",
			    strerror(err));
		return -1;
	}
	ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "got mutexChild, determining wait_necessary");
	ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "lane %u active? %d / %d", JOBS_LANE,
		    jd->laneActive[JOBS_LANE], (int)jd->childPid[JOBS_LANE]);
	need = jd->laneActive[JOBS_LANE] && jd->childPid[JOBS_LANE] > 0;
	if (need)
		ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "job lane %d active with spawned child %d, need wait",
			    JOBS_LANE, (int)jd->childPid[JOBS_LANE]);
	ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "wait_necessary = %d", need);
	if (pthread_mutex_unlock(&jd->mutexChild))
		exit(REAPER_EXIT_UNLOCK_DECIDE);
	ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "dropped mutexChild");
	return need;
}

/* Clears the lane of an exited child; a failed job leaves -9 in the status. */
static void reapChild(JobsModuleData *jd, pid_t pid, int code)
{
	unsigned lane;

	if (pthread_mutex_lock(&jd->mutexChild))
		exit(REAPER_EXIT_LOCK_REAP);
	ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "looking for exited child %d", (int)pid);
	for (lane = 1; lane <= JOBS_LANE_MAX; lane++) {
		ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "lane %u ? (%d)", lane, (int)jd->childPid[lane]);
		if (jd->childPid[lane] != pid)
			continue;
		jd->childPid[lane] = 0;
		jd->laneActive[lane] = 0;
		ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "found exited PID as job %d - reset", (int)pid);
		if (code) {
			ipsLogPrint(IPS_LOG_DEBUG, "idleLoop",
				    " -- job %u failure (%d), writing status failed_job (%d)", lane,
				    code, JOBS_STATE_FAILED_JOB);
			lane_record_state(lane, JOBS_STATE_FAILED_JOB);
		}
	}
	ipsLogPrint(IPS_LOG_DEBUG, "idleLoop", "dropping mutexChild");
	if (pthread_mutex_unlock(&jd->mutexChild))
		exit(REAPER_EXIT_UNLOCK_REAP);
}

/* No child left although the lane believed in one: nothing will ever end it. */
static void forgetLostChildren(JobsModuleData *jd)
{
	unsigned lane;

	if (pthread_mutex_lock(&jd->mutexChild))
		exit(REAPER_EXIT_LOCK_REAP);
	for (lane = 1; lane <= JOBS_LANE_MAX; lane++) {
		jd->childPid[lane] = 0;
		jd->laneActive[lane] = 0;
	}
	if (pthread_mutex_unlock(&jd->mutexChild))
		exit(REAPER_EXIT_UNLOCK_REAP);
}

void idleLoop(void)
{
	JobsModuleData *jd = jobsData();
	int status, need, err;
	pid_t pid;

	pthread_mutex_lock(&jd->mutexCond);
	while (!jd->bExit) {
		ipsLogPrint(IPS_LOG_DEBUG, __func__, "idleLoop waking up...");
		need = waitNecessary(jd);
		if (need < 0)
			continue;
		if (!need) {
			pthread_cond_wait(&jd->cond, &jd->mutexCond);
			continue;
		}
		ipsLogPrint(IPS_LOG_DEBUG, __func__, "waiting ...");
		pthread_mutex_unlock(&jd->mutexCond);
		pid = wait(&status);
		err = errno;
		pthread_mutex_lock(&jd->mutexCond);
		if (pid < 0) {
			ipsLogPrint(IPS_LOG_ERROR, __func__, "wait(2) error: %s", strerror(err));
			if (err == ECHILD)
				forgetLostChildren(jd);
			continue;
		}
		/* a program killed by a signal counts as a clean end */
		status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
		ipsLogPrint(IPS_LOG_DEBUG, __func__, "PID %d exited w/ status %d -- grabbing mutexChild",
			    (int)pid, status);
		reapChild(jd, pid, status);
	}
	pthread_mutex_unlock(&jd->mutexCond);
}
