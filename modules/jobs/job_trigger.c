/* control_trigger: carries out the command in a lane's control file. */
#include <errno.h>
#include <signal.h>
#include <string.h>

#include "ips_log.h"
#include "ips_msc.h"
#include "job_control.h"
#include "job_table.h"
#include "lane_files.h"

/* Busy flag and child of the lane; 0, or 1 on a lock error. */
static int laneSnapshot(unsigned lane, int *busy, pid_t *pid)
{
	/* The flag and pid are copied under one lock, so the pair belongs together; the caller then
	   works on the copies without holding mutexChild. */
	JobsModuleData *jd = jobsData();
	int err = pthread_mutex_lock(&jd->mutexChild);

	/* pthread calls return the error number instead of setting errno, hence strerror(err). */
	if (err) {
		ipsLogPrint(IPS_LOG_ERROR, "control_trigger", "error in pthread_mutex_lock! %s",
			    strerror(err));
		return 1;
	}
	*busy = jd->laneActive[lane];
	*pid = jd->childPid[lane];
	err = pthread_mutex_unlock(&jd->mutexChild);
	if (err) {
		ipsLogPrint(IPS_LOG_ERROR, "control_trigger", "error in pthread_mutex_unlock! %s",
			    strerror(err));
		return 1;
	}
	return 0;
}

/* Moves an idle or ended lane to READY by writing the control's job and interface into the status
   file. Gives 0, a positive code for a refused command, or -1 when the lookup or the status write
   fails. */
static int prepare(unsigned lane, const JobsControlBlob *ctl, const JobsStatusBlob *st, int busy)
{
	/* Starting from the status just read keeps its version byte, which write_status_blob checks. */
	JobsStatusBlob ready = *st;
	size_t index;

	if (busy) {
		ipsLogPrint(IPS_LOG_WARNING, "control_trigger",
			    "received command %u on lane %u while busy (status=%d)", ctl->command, lane,
			    st->state);
		return IPS_MSC_CEC_JOB_WRONG_BUSY_STATE;
	}
	/* States above 0 are neither idle nor ended. READY (3) counts too, so a second prepare without
	   a start or reset in between is refused here. */
	if (st->state > 0) {
		ipsLogPrint(IPS_LOG_ERROR, "control_trigger",
			    "no running job on lane %u, but neither inital nor end state (state=%d)",
			    lane, st->state);
		return IPS_MSC_CEC_JOB_INTERNAL;
	}
	ipsLogPrint(IPS_LOG_DEBUG, "control_trigger", "validating input to control...");
	if (job_lookup(lane, &index))
		return -1;
	ipsLogPrint(IPS_LOG_DEBUG, "control_trigger",
		    "setting lane %u status to job %u if %u state ready (%d)", lane, ctl->jobId,
		    ctl->interface, JOBS_STATE_READY);
	ready.jobId = ctl->jobId;
	ready.interface = ctl->interface;
	ready.state = JOBS_STATE_READY;
	return write_status_blob(lane, &ready) ? -1 : 0;
}

/* Revalidation shared by start and stop; 0 with the table index. */
static int revalidate(unsigned lane, size_t *index)
{
	ipsLogPrint(IPS_LOG_DEBUG, "control_trigger", "revalidating input to control...");
	/* The lookup runs first and fills the index; the comparison of control with status is skipped
	   when it fails. */
	if (job_lookup(lane, index) || job_input_validate2(lane))
		return 1;
	return 0;
}

/* Shared by the HOT start command and the COLD resume; the READY check is made by hotCommand, so a
   resumed lane may be in another state. The control file may have changed since prepare, so it is
   checked against the status again before the launch. */
static int start(unsigned lane, int trigger)
{
	size_t index;

	if (revalidate(lane, &index))
		return -1;
	if (job_launch(lane, index, trigger))
		return -1;
	ipsLogPrint(IPS_LOG_INFO, "control_trigger", "Job %s(%s) launched on lane %u",
		    jobTable[index].description, jobTable[index].program, lane);
	return 0;
}

/* Asks the running job to end by sending SIGUSR1 and returns without waiting for it. The checks
   run in order: control matches status, lane is busy, table entry is stoppable, child pid is
   valid. ESRCH counts as success, because the child is already gone. */
static int stop(unsigned lane, const JobsControlBlob *ctl, const JobsStatusBlob *st, int busy,
		pid_t pid)
{
	size_t index;

	if (revalidate(lane, &index))
		return -1;
	if (!busy) {
		ipsLogPrint(IPS_LOG_WARNING, "control_trigger",
			    "received command %u on lane %u while !busy (status=%d)", ctl->command,
			    lane, st->state);
		return IPS_MSC_CEC_JOB_WRONG_BUSY_STATE;
	}
	if (!jobTable[index].stoppable) {
		ipsLogPrint(IPS_LOG_WARNING, "control_trigger",
			    "trying to stop a job (%u/%u) that doesn't support being stopped",
			    ctl->jobId, ctl->interface);
		return IPS_MSC_CEC_JOB_INVALID_COMMAND;
	}
	/* only ever the lane's own child: kill(0 or -1, ...) would hit others */
	if (pid <= 0 || (kill(pid, SIGUSR1) && errno != ESRCH)) {
		ipsLogPrint(IPS_LOG_ERROR, "control_trigger",
			    "stopping job on lane %u pid %d failed with %s", lane, (int)pid,
			    pid <= 0 ? "no child" : strerror(errno));
		return IPS_MSC_CEC_JOB_INTERNAL;
	}
	return 0;
}

/* A normal run takes two control writes: command 1 brings the lane to READY, then command 2
   launches it. A start in another state, such as 0 or 4, is refused before the job table is
   consulted. */
static int hotCommand(unsigned lane, const JobsControlBlob *ctl, const JobsStatusBlob *st,
		      int busy, pid_t pid)
{
	switch (ctl->command) {
	case JOBS_CMD_PREPARE:
		return prepare(lane, ctl, st, busy);
	case JOBS_CMD_START:
		if (st->state != JOBS_STATE_READY) {
			ipsLogPrint(IPS_LOG_ERROR, "control_trigger", "lane %u status %d != ready(%d)",
				    lane, st->state, JOBS_STATE_READY);
			return IPS_MSC_CEC_JOB_NOT_READY;
		}
		return start(lane, HOT);
	case JOBS_CMD_RESERVED_16:
	case JOBS_CMD_RESERVED_17:
		/* reserved in the lane protocol: refused like an unknown
		 * command, but logged as the master's known codes */
		ipsLogPrint(IPS_LOG_WARNING, "control_trigger",
			    "received unimplemented command %u on lane %u", ctl->command, lane);
		return IPS_MSC_CEC_JOB_INVALID_COMMAND;
	case JOBS_CMD_STOP:
		return stop(lane, ctl, st, busy, pid);
	default:
		ipsLogPrint(IPS_LOG_WARNING, "control_trigger", "received invalid command %u on lane %u",
			    ctl->command, lane);
		return IPS_MSC_CEC_JOB_INVALID_COMMAND;
	}
}

/* Reads control, status and the lane's busy snapshot, then acts on the trigger. Positive results
   are codes that the write callback hands to ipsMscSetCec; it does not forward -1. */
int control_trigger(unsigned lane, int trigger)
{
	JobsControlBlob ctl;
	JobsStatusBlob st;
	pid_t pid;
	int busy;

	/* The lane indexes laneActive and childPid, which have JOBS_LANE_MAX + 1 = 2 entries, so this
	   must come before laneSnapshot. Lane 0 is unused and only lane 1 passes. */
	if (lane == 0 || lane > JOBS_LANE_MAX)
		return IPS_MSC_CEC_JOB_INTERNAL;
	if (read_control_blob(lane, &ctl))
		return IPS_MSC_CEC_JOB_INTERNAL;
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "ctrl file now: ver %u job %u if %u cmd %u",
		    ctl.version, ctl.jobId, ctl.interface, ctl.command);
	if (read_status_blob(lane, &st))
		return IPS_MSC_CEC_JOB_INTERNAL;
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "status currently: ver %u job %u if %u state %d",
		    st.version, st.jobId, st.interface, st.state);
	if (laneSnapshot(lane, &busy, &pid))
		return IPS_MSC_CEC_JOB_INTERNAL;
	ipsLogPrint(IPS_LOG_DEBUG, __func__, " job lane busy status: %d", busy);

	if (trigger == HOT)
		return hotCommand(lane, &ctl, &st, busy, pid);

	/* COLD: resume a started job that has not ended, reset anything else */
	if (ctl.command == JOBS_CMD_NONE)
		return 0;
	/* A start command with state 4 is launched again, while one with state -9 has ended and falls
	   through to the reset, which keeps the -9. */
	if (ctl.command == JOBS_CMD_START && st.state >= 0)
		return start(lane, COLD);
	return clean_lane_state(lane);
}
