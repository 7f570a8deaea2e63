/* The job table and the selection of a lane's job. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ips_log.h"
#include "job_table.h"
#include "lane_files.h"

/* Turns the job id and interface in a lane's control file into an index into jobTable, which
   job_launch then uses to start the program. job_lookup searches the table and has
   job_input_validate1 check the program on disk before it hands out the index. job_input_validate2
   separately compares the control file with the status file. Refusals are passed on to the lane's
   status as a state. */
const JobEntry jobTable[] = {
	{ 1, 1, "/usr/libexec/job_upload_vp_snapshot_v1.tcl", "upload VP snapshot to linux", 0 },
	{ 2, 1, "/usr/libexec/job_download_vp_snapshot_v1.tcl", "download VP snapshot from linux",
	  0 },
	{ 3, 1, "/usr/libexec/job_linux_update_v1.tcl", "linux update", 0 },
	{ 4, 1, "/usr/libexec/job_start_vp_tx_v1.tcl", "begin VP transfer transaction", 0 },
	{ 5, 1, "/usr/libexec/job_upload_vp_v1.tcl", "upload VP to linux via transaction", 0 },
	{ 6, 1, "/usr/libexec/job_download_vp_v1.tcl", "download VP from linux via transaction",
	  0 },
	{ 7, 1, "/usr/libexec/job_finish_vp_tx_v1.tcl", "commit VP transfer transaction", 0 },
	{ 7, 2, "/usr/libexec/job_finish_vp_tx_v1.tcl",
	  "commit VP transfer transaction (interface 2)", 0 },
	{ 200, 1, "/usr/libexec/job_sampler_v1.tcl", "sampling PCIe memory debugger", 1 },
};
const size_t jobTableLen = sizeof(jobTable) / sizeof(jobTable[0]);

int job_input_validate1(const char *program)
{
	struct stat sb;
	mode_t bit;

	if (stat(program, &sb)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "stat(2) error on %s: %s", program,
			    strerror(errno));
		return 1;
	}
	/* stat follows symbolic links, so a link to a regular file passes, while a directory is
	   refused. */
	if (!S_ISREG(sb.st_mode)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "external program %s is neither file nor link!",
			    program);
		return 1;
	}
	/* Just one permission class is looked at, the owner's before the group's before the others'. A
	   program of mode 0655 owned by this user is refused, although group and others may execute
	   it. */
	if (sb.st_uid == geteuid())
		bit = S_IXUSR;
	else if (sb.st_gid == getegid())
		bit = S_IXGRP;
	else
		bit = S_IXOTH;
	if (!(sb.st_mode & bit)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "external program %s is not executable for jobs module (%04o)!", program,
			    (unsigned)(sb.st_mode & 07777));
		return 1;
	}
	return 0;
}

/* Sets *index on success only. When the control file cannot be read, it returns 1 without
   recording a state itself. */
int job_lookup(unsigned lane, size_t *index)
{
	JobsControlBlob ctl;
	int idKnown = 0;
	size_t i;

	if (read_control_blob(lane, &ctl))
		return 1;
	/* Id and interface must both match. Id 7 with interface 2 passes over entry 6 and stops at i =
	   7; with interface 3 the loop runs to the end with idKnown set, which gives
	   JOBS_STATE_NO_INTERFACE instead of JOBS_STATE_NO_JOB. */
	for (i = 0; i < jobTableLen; i++) {
		if (jobTable[i].id != ctl.jobId)
			continue;
		idKnown = 1;
		if (jobTable[i].interface == ctl.interface)
			break;
	}
	if (i == jobTableLen) {
		if (!idKnown) {
			ipsLogPrint(IPS_LOG_ERROR, __func__,
				    "Cannot lookup job id=%u interface=%u - no entry with ID %u!",
				    ctl.jobId, ctl.interface, ctl.jobId);
			lane_record_state(lane, JOBS_STATE_NO_JOB);
		} else {
			ipsLogPrint(IPS_LOG_ERROR, __func__,
				    "Cannot lookup job id=%u interface=%u - no entry with Interface %u!",
				    ctl.jobId, ctl.interface, ctl.interface);
			lane_record_state(lane, JOBS_STATE_NO_INTERFACE);
		}
		return 1;
	}
	if (job_input_validate1(jobTable[i].program)) {
		lane_record_state(lane, JOBS_STATE_NO_PROGRAM);
		return 1;
	}
	*index = i;
	return 0;
}

int job_input_validate2(unsigned lane)
{
	JobsControlBlob ctl;
	JobsStatusBlob st;

	if (read_status_blob(lane, &st) || read_control_blob(lane, &ctl))
		return 1;
	if (ctl.jobId != st.jobId)
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Control job %u disagrees with status job %u",
			    ctl.jobId, st.jobId);
	else if (ctl.interface != st.interface)
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "Control job if %u disagrees with status job if %u", ctl.interface,
			    st.interface);
	else
		return 0;
	/* The status takes over the control file's id and interface, so that the error stands against
	   the job that was asked for. */
	st.jobId = ctl.jobId;
	st.interface = ctl.interface;
	st.state = JOBS_STATE_ERROR;
	write_status_blob(lane, &st);
	return 1;
}
