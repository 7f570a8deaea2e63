/*
 * The module programs as their service units run them: the broker first,
 * the others once it is ready; a failed one started again 1 s later
 * (Restart=on-failure, RestartSec=1), within systemd's start limit; a
 * failed broker takes the modules bound to it along; an orderly end stops
 * the camera.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ips_msg.h"
#include "session.h"

#define BROKER "zoq_ipsm_mbr"
#define MANAGER "zoq_ipsm_ipm"

struct session_module *session_module(struct session *s, const char *name)
{
	int i;

	for (i = 0; i < SESSION_MODULES; i++)
		if (!strcmp(s->mods[i].name, name))
			return &s->mods[i];
	return NULL;
}

/* A module's runtime directory, as RuntimeDirectory= with
 * RuntimeDirectoryPreserve=restart gives a service: its own, kept across its
 * restarts, gone with the session (it lies on the scratch file system). */
static int runtime_dir(struct session *s, struct session_module *m, char *dir, size_t size)
{
	snprintf(dir, size, "%s/run", s->root);
	if (mkdir(dir, 0755) < 0 && errno != EEXIST)
		goto fail;
	snprintf(dir, size, "%s/run/%s", s->root, m->name);
	if (mkdir(dir, 0700) < 0 && errno != EEXIST)
		goto fail;
	if (chown(dir, s->uid, s->uid) < 0 || chmod(dir, 0700) < 0)
		goto fail;
	return 0;
fail:
	say("cannot make the runtime directory %s of %s: %s", dir, m->name, strerror(errno));
	return -1;
}

void session_start_module(struct session *s, struct session_module *m)
{
	char prog[PATH_MAX * 2], level[16], notify[PATH_MAX + 64], runtime[PATH_MAX + 64];
	int err[2];

	snprintf(prog, sizeof(prog), "%s/%s", s->tree, m->path);
	snprintf(level, sizeof(level), "%d", s->level);
	snprintf(notify, sizeof(notify), "%s/notify/%s", s->root, m->name);
	if (runtime_dir(s, m, runtime, sizeof(runtime)) < 0) {
		s->clean = false;
		session_stop(s);
	}
	/* its standard error through the session: the last error it said is
	 * named when the session gives up on it */
	if (pipe2(err, O_CLOEXEC) < 0) {
		err[0] = -1;
		err[1] = -1;
	}
	m->pid = session_spawn_user(s, prog, (char *[]){ level, NULL }, notify, runtime, -1,
				    err[1]);
	if (err[1] >= 0)
		close(err[1]);
	if (m->err_fd >= 0)
		close(m->err_fd);
	m->err_fd = err[0];
	if (m->err_fd >= 0)
		fcntl(m->err_fd, F_SETFL, O_NONBLOCK);
	m->err_len = 0;
	m->last_error[0] = '\0';
	m->ready = false;
	m->ended = false;
	m->timed_out = false;
	m->starts[m->nstarts++ % SESSION_START_BURST] = now_us();
	if (m->pid < 0) {
		say("cannot start %s: %s", m->name, strerror(errno));
		m->pid = 0;
		s->clean = false;
		session_stop(s);
	}
	say("started %s (pid %d)", m->name, (int)m->pid);
}

/* The manager starts with an empty vision program; once it is ready it is
 * told to apply the program (APPLY_VP, as the jobs module sends it after a
 * program upload), so a restarted manager runs the program again. */
static void apply_vp(void)
{
	IpsMsgHeader h = { .qTime = 0, .eType = IPS_EVENT_TYPE_APPLY_VP, .prior = 1,
			   .txMid = IPS_MID_JOBS, .reserved = 0 };
	mqd_t q = mq_open(IPS_MQ_NAME_RX_IPM, O_WRONLY | O_NONBLOCK | O_CLOEXEC);

	if (q == (mqd_t)-1) {
		say("could not send APPLY_VP: %s: %s", IPS_MQ_NAME_RX_IPM, strerror(errno));
		return;
	}
	if (mq_send(q, (const char *)&h, sizeof(h), 1) < 0)
		say("could not send APPLY_VP: %s", strerror(errno));
	mq_close(q);
}

void session_on_ready(struct session *s, struct session_module *m)
{
	(void)s;
	m->ready = true;
	m->unready = 0;
	if (!strcmp(m->name, MANAGER))
		apply_vp();
}

/* Until M reports ready (true), ends, a stop is asked or SECONDS pass. */
bool session_wait_ready(struct session *s, struct session_module *m, int seconds)
{
	int64_t deadline = now_us() + (int64_t)seconds * 1000000;

	while (!m->ready && !m->ended && !s->stop_asked && now_us() < deadline)
		session_pump(s, 100);
	return m->ready;
}

static void killed(struct session *s, const char *name, pid_t pid)
{
	if (s->stop_now)
		say("%s (pid %d) had not ended at the second stop signal; killed", name, (int)pid);
	else
		say("%s (pid %d) did not end within %d s; killed", name, (int)pid, s->stop_wait_s);
}

/* Waits until DEADLINE for the modules in MS (those with a pid) to end,
 * sending SIGTERM at TERM_AT to those still there (one that missed the
 * application exit, say while it loads a program); kills and reports those
 * still there at the deadline (a stopped one included). True when every
 * one ended by itself. */
static bool end_modules(struct session *s, struct session_module **ms, int n, int64_t term_at,
			int64_t deadline)
{
	bool all = true, left, termed = false;
	int i;

	for (;;) {
		left = false;
		for (i = 0; i < n; i++)
			left |= ms[i]->pid > 0 && !ms[i]->ended;
		if (!left || now_us() >= deadline || s->stop_now)
			break;
		if (!termed && now_us() >= term_at) {
			for (i = 0; i < n; i++)
				if (ms[i]->pid > 0 && !ms[i]->ended)
					kill(ms[i]->pid, SIGTERM);
			termed = true;
		}
		session_pump(s, 50);
	}
	for (i = 0; i < n; i++) {
		struct session_module *m = ms[i];

		if (m->pid > 0 && !m->ended) {
			killed(s, m->name, m->pid);
			kill(m->pid, SIGKILL);
			waitpid(m->pid, NULL, 0);
			all = false;
		}
		m->pid = 0;
		m->ended = false;
		m->due = 0;
	}
	return all;
}

static int running_modules(struct session *s, struct session_module **ms)
{
	int i, n = 0;

	for (i = 0; i < SESSION_MODULES; i++)
		if (s->mods[i].pid > 0)
			ms[n++] = &s->mods[i];
	return n;
}

/* One deadline for the modules' stop: application exit, SIGTERM to what is
 * left half-way, SIGKILL at the end; then the simulator's. */
void session_stop(struct session *s)
{
	struct session_module *ms[SESSION_MODULES];
	int64_t start = now_us(), wait = (int64_t)s->stop_wait_s * 1000000;
	int64_t deadline = start + wait;
	int n;

	if (s->stopping)
		abort();	/* never reached: the stop does not come back */
	s->stopping = true;
	session_status_cancel(s);
	if (s->sim > 0 && !s->sim_ended) {
		say("application exit");
		session_ctl(s, "app-exit", NULL, NULL);
	}
	n = running_modules(s, ms);
	if (!end_modules(s, ms, n, start + wait / 2, deadline))
		s->clean = false;
	if (s->sim > 0 && !s->sim_ended) {
		/* the simulator ends last, once the modules no longer need it;
		 * its own exit (a sanitizer's leak check) gets at least half of
		 * the stop time */
		if (deadline - now_us() < wait / 2)
			deadline = now_us() + wait / 2;
		kill(s->sim, SIGTERM);
		while (!s->sim_ended && now_us() < deadline && !s->stop_now)
			session_pump(s, 50);
		if (!s->sim_ended) {
			killed(s, "zoq_fpga_sim", s->sim);
			kill(s->sim, SIGKILL);
			waitpid(s->sim, NULL, 0);
			s->clean = false;
		}
	}
	/* what still runs as the session's user (job programs, shells), then
	 * whatever else is left in its PID namespace */
	session_kill_user(s);
	session_end_pid_namespace(s);
	session_unmount_all(s);
	session_release_names(s);
	say("stopped");
	exit(s->clean ? 0 : 1);
}

/* Whether M may start once more: fewer than the start burst within the
 * start interval. */
static bool start_allowed(struct session *s, struct session_module *m)
{
	int64_t since = now_us() - (int64_t)s->start_interval_s * 1000000;
	unsigned i, n = 0;

	for (i = 0; i < SESSION_START_BURST && i < m->nstarts; i++)
		n += m->starts[i] >= since;
	return n < SESSION_START_BURST;
}

/* The broker, and once it is ready (it creates and empties the queues every
 * other module opens) the modules bound to it. */
void session_start_camera(struct session *s)
{
	struct session_module *b = session_module(s, BROKER);
	int i;

	session_start_module(s, b);
	if (!session_wait_ready(s, b, s->start_timeout_s)) {
		if (s->stop_asked)
			session_stop(s);
		/* ended or timed out: the main loop restarts it */
		return;
	}
	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (m != b && m->built && m->pid == 0 && !s->stop_asked)
			session_start_module(s, m);
	}
}

/* Starts M again unless it has used up its start limit; then the session
 * gives up as systemd would leave the unit failed. */
static void start_again(struct session *s, struct session_module *m)
{
	if (!start_allowed(s, m)) {
		say("%s was started %d times within %d s; giving up, stopping the camera", m->name,
		    SESSION_START_BURST, s->start_interval_s);
		s->clean = false;
		session_stop(s);
	}
	if (!strcmp(m->name, BROKER))
		session_start_camera(s);
	else
		session_start_module(s, m);
}

static void module_ended(struct session *s, struct session_module *m)
{
	struct session_module *ms[SESSION_MODULES];
	char how[64];
	int i, n;

	session_describe(m->status, how, sizeof(how));
	if (session_clean_end(m->status)) {
		say("%s (pid %d) ended: %s; stopping the camera", m->name, (int)m->pid, how);
		m->pid = 0;
		m->ended = false;
		/* an orderly exit (application exit from the FPGA's side) is no
		 * failure */
		if (!WIFEXITED(m->status) || WEXITSTATUS(m->status) != 0)
			s->clean = false;
		session_stop(s);
	}
	/* a module that never gets as far as READY=1 cannot start; however
	 * slowly each failed start comes, the session gives up on it */
	if (!m->ready && ++m->unready >= SESSION_UNREADY_LIMIT) {
		say("%s (pid %d) failed: %s; it failed %d starts in a row before it reported "
		    "ready; giving up, stopping the camera; its last error: %s",
		    m->name, (int)m->pid, how, SESSION_UNREADY_LIMIT,
		    m->last_error[0] ? m->last_error : how);
		m->pid = 0;
		m->ended = false;
		s->clean = false;
		session_stop(s);
	}
	if (!strcmp(m->name, BROKER)) {
		say("%s (pid %d) failed: %s; stopping the modules bound to it, restarting them "
		    "in 1 s",
		    m->name, (int)m->pid, how);
		m->pid = 0;
		m->ended = false;
		n = running_modules(s, ms);
		for (i = 0; i < n; i++)
			if (!ms[i]->ended)
				kill(ms[i]->pid, SIGTERM);
		end_modules(s, ms, n, now_us(), now_us() + (int64_t)s->stop_wait_s * 1000000);
	} else {
		say("%s (pid %d) failed: %s; restarting it in 1 s", m->name, (int)m->pid, how);
		m->pid = 0;
		m->ended = false;
	}
	m->due = now_us() + SESSION_RESTART_US;
}

void session_act_on_ended(struct session *s)
{
	char how[64];
	int i;

	if (s->sim_ended) {
		say("zoq_fpga_sim (pid %d) ended: %s; stopping the camera", (int)s->sim,
		    session_describe(s->sim_status, how, sizeof(how)));
		s->clean = false;
		session_stop(s);
	}
	for (i = 0; i < SESSION_MODULES; i++)
		if (s->mods[i].pid > 0 && s->mods[i].ended)
			module_ended(s, &s->mods[i]);
}

void session_restarts_due(struct session *s)
{
	int64_t now = now_us();
	int i;

	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (m->due && now >= m->due) {
			m->due = 0;
			start_again(s, m);
		}
	}
}

/* A module that has not reported ready within the start time-out is
 * stopped and counted as a failed start (SIGKILL: SIGTERM would be a clean
 * end, which stops the camera). */
void session_start_timeouts(struct session *s)
{
	int64_t limit = (int64_t)s->start_timeout_s * 1000000, now = now_us();
	int i;

	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (m->pid > 0 && !m->ready && !m->ended && !m->timed_out &&
		    now - m->starts[(m->nstarts - 1) % SESSION_START_BURST] >= limit) {
			say("%s (pid %d) did not report ready within %d s; stopping it as a failed "
			    "start",
			    m->name, (int)m->pid, s->start_timeout_s);
			m->timed_out = true;
			kill(m->pid, SIGKILL);
		}
	}
}
