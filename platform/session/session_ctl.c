/*
 * Calls of the simulator's control tool (the image stream, the application
 * exit, the status line's queries): each a child whose output and end the
 * loop reads, with a deadline its owner keeps. A hung simulator hangs the
 * tool, never the session.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session.h"

/* Starts the control tool with ARGS (NULL-terminated, at most 6) as JOB, to
 * be done within LIMIT_US; its standard error goes into its output too when
 * WITH_ERRORS. 0, or -1 when it cannot start. */
int session_ctl_start(struct session *s, struct session_job *job, char *const args[],
		      bool with_errors, int64_t limit_us)
{
	char ctl[PATH_MAX * 2];
	char *argv[8];
	int n = 0;

	snprintf(ctl, sizeof(ctl), "%s/platform/fpga/ctl/zoq_fpga_ctl", s->tree);
	argv[n++] = ctl;
	while (*args && n < 7)
		argv[n++] = *args++;
	argv[n] = NULL;
	session_job_cancel(job);
	job->pid = session_start_command(argv, &job->fd, with_errors);
	if (job->pid < 0) {
		job->pid = 0;
		job->fd = -1;
		return -1;
	}
	job->len = 0;
	job->ended = false;
	job->deadline = now_us() + limit_us;
	return 0;
}

/* What the job wrote, as far as it has; the end of its output closes it.
 * A full buffer drops the rest. */
void session_job_read(struct session_job *job)
{
	int reads;

	for (reads = 0; job->fd >= 0 && reads < 16; reads++) {
		char drop[256];
		size_t room = sizeof(job->out) - 1 - job->len;
		ssize_t n = room ? read(job->fd, job->out + job->len, room) :
				   read(job->fd, drop, sizeof(drop));

		if (n < 0 && (errno == EAGAIN || errno == EINTR))
			return;
		if (n <= 0) {
			close(job->fd);
			job->fd = -1;
			return;
		}
		if (room)
			job->len += (size_t)n;
	}
}

/* Ended, and its output read to the end. */
bool session_job_done(const struct session_job *job)
{
	return job->pid > 0 && job->ended && job->fd < 0;
}

/* Kills JOB if it still runs, with whatever it started (its process
 * group), and forgets it (the loop reaps it). Only while it is not reaped:
 * until then its group id is surely its own. */
void session_job_cancel(struct session_job *job)
{
	if (job->pid > 0 && !job->ended && kill(-job->pid, SIGKILL) < 0)
		kill(job->pid, SIGKILL);
	job->pid = 0;
	job->ended = false;
	if (job->fd >= 0)
		close(job->fd);
	job->fd = -1;
}

/* What a job that is done says of its failure: its first line of output, or
 * its status; NULL when it succeeded. */
const char *session_job_said(struct session_job *job, char *buf, size_t size)
{
	char how[64];
	size_t n;

	if (WIFEXITED(job->status) && WEXITSTATUS(job->status) == 0)
		return NULL;
	job->out[job->len] = '\0';
	n = strcspn(job->out, "\n");
	if (n)
		snprintf(buf, size, "%.*s", (int)n, job->out);
	else
		snprintf(buf, size, "%s", session_describe(job->status, how, sizeof(how)));
	return buf;
}
