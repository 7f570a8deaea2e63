/*
 * Launching a job program: a fixed argument vector and an environment of
 * exactly the six IPSM_JOBS_* variables, vfork and execve, never a shell.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ips_log.h"
#include "job_control.h"
#include "job_table.h"
#include "lane_files.h"

#define JOB_EXEC_FAILED	17	/* exit status of a child whose execve failed */
#define JOB_ENV_COUNT	6
#define JOB_ENV_LEN	64

typedef struct JobExec {
	char env[JOB_ENV_COUNT][JOB_ENV_LEN];
	char laneArg[12];
	char *envp[JOB_ENV_COUNT + 1];
	char *argv[3];
} JobExec;

static void buildExec(JobExec *x, unsigned lane, const char *program)
{
	static const char *const vars[JOB_ENV_COUNT - 1][2] = {
		{ "IPSM_JOBS_CONTROL", "control" }, { "IPSM_JOBS_STATUS", "status" },
		{ "IPSM_JOBS_INPUT", "input" },     { "IPSM_JOBS_OUTPUT", "output" },
		{ "IPSM_JOBS_STAGING", "staging" },
	};
	char path[48];
	int i;

	for (i = 0; i < JOB_ENV_COUNT - 1; i++) {
		lane_path(path, sizeof(path), vars[i][1], lane);
		snprintf(x->env[i], JOB_ENV_LEN, "%s=%s", vars[i][0], path);
		x->envp[i] = x->env[i];
	}
	snprintf(x->env[i], JOB_ENV_LEN, "IPSM_JOBS_LANE=%u", lane);
	x->envp[i] = x->env[i];
	x->envp[JOB_ENV_COUNT] = NULL;

	snprintf(x->laneArg, sizeof(x->laneArg), "%u", lane);
	x->argv[0] = (char *)program;
	x->argv[1] = x->laneArg;
	x->argv[2] = NULL;
}

static int laneBusy(JobsModuleData *jd, unsigned lane, int *busy)
{
	int err = pthread_mutex_lock(&jd->mutexChild);

	if (err) {
		ipsLogPrint(IPS_LOG_ERROR, "job_launch", "error in pthread_mutex_lock! %s",
			    strerror(err));
		return 1;
	}
	*busy = jd->laneActive[lane];
	pthread_mutex_unlock(&jd->mutexChild);
	return 0;
}

/* Lets the idle loop know that it has a child to wait for. */
static void announceChild(JobsModuleData *jd)
{
	int err = pthread_mutex_lock(&jd->mutexCond);

	if (err) {
		ipsLogPrint(IPS_LOG_ERROR, "job_launch", "pthread_mutex_lock(mutexCond): %s",
			    strerror(err));
		return;
	}
	pthread_cond_broadcast(&jd->cond);
	err = pthread_mutex_unlock(&jd->mutexCond);
	if (err)
		ipsLogPrint(IPS_LOG_ERROR, "job_launch", "pthread_mutex_unlock(mutexCond): %s",
			    strerror(err));
}

int job_launch(unsigned lane, size_t index, int trigger)
{
	JobsModuleData *jd = jobsData();
	const JobEntry *job;
	JobsStatusBlob st;
	JobExec x;
	int busy;
	pid_t pid;

	if (lane == 0 || lane > JOBS_LANE_MAX || index >= jobTableLen)
		return 1;
	job = &jobTable[index];
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "job_launch %s on lane %u (%s)", job->description,
		    lane, trigger == HOT ? "HOT" : "COLD");
	if (read_status_blob(lane, &st))
		return 1;
	if (laneBusy(jd, lane, &busy))
		return 1;
	if (busy) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "error in job management - lane %u is active yet wants to be started again!",
			    lane);
		return 1;
	}
	buildExec(&x, lane, job->program);

	/* the master sees "launched" before the program can write its own states */
	if (trigger == HOT && lane_record_state(lane, JOBS_STATE_LAUNCHED))
		return 1;

	pid = vfork();
	if (pid == 0) {
		execve(job->program, x.argv, x.envp);
		_exit(JOB_EXEC_FAILED);
	}
	if (pid < 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "error during vfork() for job execution! %s",
			    strerror(errno));
		/* no program runs: the lane must not stay "launched" */
		lane_record_state(lane, JOBS_STATE_ERROR);
		return 1;
	}

	pthread_mutex_lock(&jd->mutexChild);
	jd->laneActive[lane] = 1;
	jd->childPid[lane] = pid;
	pthread_mutex_unlock(&jd->mutexChild);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "spawned child %d/%d - lane %u active!", (int)pid,
		    (int)getpid(), lane);
	announceChild(jd);
	return 0;
}
