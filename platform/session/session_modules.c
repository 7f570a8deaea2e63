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

void session_start_module(struct session *s, struct session_module *m)
{
	char prog[PATH_MAX * 2], level[16], notify[PATH_MAX + 64];
	int err[2];

	snprintf(prog, sizeof(prog), "%s/%s", s->tree, m->path);
	snprintf(level, sizeof(level), "%d", s->level);
	snprintf(notify, sizeof(notify), "%s/notify/%s", s->root, m->name);
	/* its standard error through the session: the last error it said is
	 * named when the session gives up on it */
	if (pipe2(err, O_CLOEXEC) < 0) {
		err[0] = -1;
		err[1] = -1;
	}
	m->pid = session_spawn_user(s, prog, (char *[]){ level, NULL }, notify, -1, err[1]);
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

/* Waits up to the stop time for the modules in PIDS (those with a pid) to
 * end; kills and reports those still there after that (a stopped one
 * included). True when every one ended by itself. */
static bool end_modules(struct session *s, struct session_module **ms, int n)
{
	int64_t deadline = now_us() + (int64_t)s->stop_wait_s * 1000000;
	bool all = true, left;
	int i;

	do {
		left = false;
		for (i = 0; i < n; i++)
			left |= ms[i]->pid > 0 && !ms[i]->ended;
		if (!left)
			break;
		session_pump(s, 100);
	} while (now_us() < deadline);
	for (i = 0; i < n; i++) {
		struct session_module *m = ms[i];

		if (m->pid > 0 && !m->ended) {
			say("%s (pid %d) did not end within %d s; killed", m->name, (int)m->pid,
			    s->stop_wait_s);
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

void session_stop(struct session *s)
{
	struct session_module *ms[SESSION_MODULES];
	int n;

	if (s->stopping)
		abort();	/* never reached: the stop does not come back */
	s->stopping = true;
	if (s->sim > 0 && !s->sim_ended) {
		say("application exit");
		session_ctl(s, "app-exit", NULL, NULL);
	}
	n = running_modules(s, ms);
	if (!end_modules(s, ms, n))
		s->clean = false;
	if (s->sim > 0 && !s->sim_ended) {
		int64_t deadline = now_us() + (int64_t)s->stop_wait_s * 1000000;

		kill(s->sim, SIGTERM);
		while (!s->sim_ended && now_us() < deadline)
			session_pump(s, 100);
		if (!s->sim_ended) {
			say("zoq_fpga_sim (pid %d) did not end within %d s; killed", (int)s->sim,
			    s->stop_wait_s);
			kill(s->sim, SIGKILL);
			waitpid(s->sim, NULL, 0);
			s->clean = false;
		}
	}
	/* what still runs as the session's user (job programs, shells) */
	session_kill_user(s);
	if (s->state_fd >= 0) {
		unlinkat(s->state_fd, "info", 0);
		unlinkat(s->state_fd, "info.new", 0);
		close(s->state_fd);
	}
	session_unmount_all(s);
	rmdir(s->state);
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
	if (!session_wait_ready(s, b, 60)) {
		if (s->stop_asked)
			session_stop(s);
		/* ended: the main loop restarts it; else the modules try anyway */
		if (b->ended)
			return;
		say("%s did not report ready within 60 s", BROKER);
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
		end_modules(s, ms, n);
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
