/*
 * The module programs as their service units run them: the broker first,
 * the others once it is ready; a failed one started again 1 s later
 * (Restart=on-failure, RestartSec=1), within systemd's start limit; a
 * failed broker takes the modules bound to it along; an orderly end stops
 * the camera. Each module's life is a state with its own timers (start
 * time-out, restart, SIGKILL of a module stopped with its broker), which the
 * loop's steps look at; nothing here waits. A module is its process group,
 * as a unit is its control group: what it started (a job's program) is
 * signalled with it, and a module starts again only once all of that is
 * gone.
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

static bool is_broker(const struct session_module *m)
{
	return !strcmp(m->name, BROKER);
}

/* a module's group that is left once the module ended is looked at this
 * often: what it started ends without a word to the supervisor */
#define GROUP_LOOK_US 100000

/* SIG to M's process group: the module and whatever it started. A module
 * just forked may not have made its group yet (setsid is its first step);
 * then it alone gets it, which has started nothing yet. */
static void signal_module(struct session_module *m, int sig)
{
	if (m->pgid > 0 && kill(-m->pgid, sig) == 0)
		return;
	if (m->pid > 0 && !m->ended)
		kill(m->pid, sig);
}

/* Whether a process of M's group is left once M itself was reaped (what
 * it started); the group is forgotten once it is empty. */
static bool group_left(struct session *s, struct session_module *m)
{
	if (m->pgid <= 0 || (m->pid > 0 && !m->ended))
		return false;
	if (kill(-m->pgid, 0) < 0 && errno == ESRCH) {
		m->pgid = 0;
		return false;
	}
	session_due(s, s->now + GROUP_LOOK_US);
	return true;
}

/* Whether M, or anything it started, still runs. */
static bool module_runs(struct session *s, struct session_module *m)
{
	return (m->pid > 0 && !m->ended) || group_left(s, m);
}

/* A module's runtime directory, as RuntimeDirectory= with
 * RuntimeDirectoryPreserve=yes gives a service: its own, kept across its
 * restarts, gone with the session (it lies on the scratch file system, as
 * the real one lies on /run until a reboot). */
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

/* Starts M; on a failure the session stops. */
int session_start_module(struct session *s, struct session_module *m)
{
	char prog[PATH_MAX * 2], level[16], notify[PATH_MAX + 64], runtime[PATH_MAX + 64];
	pid_t pid;

	snprintf(prog, sizeof(prog), "%s/%s", s->tree, m->path);
	snprintf(level, sizeof(level), "%d", s->level);
	snprintf(notify, sizeof(notify), "%s/notify/%s", s->root, m->name);
	if (runtime_dir(s, m, runtime, sizeof(runtime)) < 0)
		goto fail;
	m->last_error[0] = '\0';
	/* its output through the session: the last error it said is named
	 * when the session gives up on it */
	pid = session_spawn_user(s, prog, (char *[]){ level, NULL }, notify, runtime, &m->out,
				 &m->err);
	m->err.last_error = m->last_error;
	m->starts[m->nstarts++ % SESSION_START_BURST] = now_us();
	if (pid < 0) {
		say("cannot start %s: %s", m->name, strerror(errno));
		goto fail;
	}
	m->pid = pid;
	m->pgid = pid;
	m->state = MODULE_STARTING;
	m->ended = false;
	m->timed_out = false;
	m->termed = false;
	m->killed = false;
	m->due = 0;
	say("started %s (pid %d)", m->name, (int)m->pid);
	return 0;
fail:
	m->state = MODULE_DOWN;
	session_request_stop(s, false);
	return -1;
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

/* READY=1 from M's current run. A ready broker (it creates and empties the
 * queues every other module opens) brings the modules bound to it. */
void session_on_ready(struct session *s, struct session_module *m)
{
	int i;

	m->state = MODULE_READY;
	m->unready = 0;
	if (!strcmp(m->name, MANAGER))
		apply_vp();
	if (!is_broker(m) || s->stop_asked)
		return;
	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *o = &s->mods[i];

		if (o != m && o->built && o->state == MODULE_DOWN &&
		    session_start_module(s, o) < 0)
			return;
	}
}

/* Whether M may start once more: fewer than the start burst within the
 * start interval. */
static bool start_allowed(struct session *s, struct session_module *m)
{
	int64_t since = s->now - (int64_t)s->start_interval_s * 1000000;
	unsigned i, n = 0;

	for (i = 0; i < SESSION_START_BURST && i < m->nstarts; i++)
		n += m->starts[i] >= since;
	return n < SESSION_START_BURST;
}

/* Starts M again unless it has used up its start limit; then the session
 * gives up as systemd would leave the unit failed. */
static void start_again(struct session *s, struct session_module *m)
{
	if (!start_allowed(s, m)) {
		say("%s was started %d times within %d s; giving up, stopping the camera", m->name,
		    SESSION_START_BURST, s->start_interval_s);
		m->state = MODULE_DOWN;
		session_request_stop(s, false);
		return;
	}
	session_start_module(s, m);
}

/* The broker failed: the modules bound to it stop (SIGTERM, SIGKILL after
 * ZOQ_STOP_WAIT) and start again once it is ready again. */
static void stop_bound_modules(struct session *s, struct session_module *broker)
{
	int i;

	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (m == broker)
			continue;
		if (m->state == MODULE_STARTING || m->state == MODULE_READY) {
			signal_module(m, SIGTERM);
			m->termed = true;
			m->state = MODULE_STOPPING;
			m->kill_at = s->now + (int64_t)s->stop_wait_s * 1000000;
		} else if (m->state == MODULE_RESTART) {
			m->state = MODULE_DOWN;
		}
	}
}

static void module_ended(struct session *s, struct session_module *m)
{
	bool was_ready = m->state == MODULE_READY;
	pid_t pid = m->pid;
	char how[64];

	m->pid = 0;
	m->ended = false;
	session_describe(m->status, how, sizeof(how));
	if (m->state == MODULE_STOPPING) {
		/* stopped with its broker: it starts again with it, once what
		 * it started is gone too */
		if (!group_left(s, m))
			m->state = MODULE_DOWN;
		return;
	}
	if (session_clean_end(m->status)) {
		say("%s (pid %d) ended: %s; stopping the camera", m->name, (int)pid, how);
		m->state = MODULE_DOWN;
		/* an orderly exit (application exit from the FPGA's side) is no
		 * failure */
		session_request_stop(s, WIFEXITED(m->status) && WEXITSTATUS(m->status) == 0);
		return;
	}
	/* a module that never gets as far as READY=1 cannot start; however
	 * slowly each failed start comes, the session gives up on it */
	if (!was_ready && ++m->unready >= SESSION_UNREADY_LIMIT) {
		say("%s (pid %d) failed: %s; it failed %d starts in a row before it reported "
		    "ready; giving up, stopping the camera; its last error: %s",
		    m->name, (int)pid, how, SESSION_UNREADY_LIMIT,
		    m->last_error[0] ? m->last_error : how);
		m->state = MODULE_DOWN;
		session_request_stop(s, false);
		return;
	}
	m->state = MODULE_RESTART;
	/* what it started ends before it starts again (SIGTERM, SIGKILL
	 * after ZOQ_STOP_WAIT), as a unit's control group does */
	m->termed = false;
	m->killed = false;
	if (group_left(s, m)) {
		signal_module(m, SIGTERM);
		m->termed = true;
		m->kill_at = s->now + (int64_t)s->stop_wait_s * 1000000;
	}
	if (is_broker(m)) {
		say("%s (pid %d) failed: %s; stopping the modules bound to it, restarting them "
		    "in 1 s",
		    m->name, (int)pid, how);
		stop_bound_modules(s, m);
		m->due = 0;
	} else {
		say("%s (pid %d) failed: %s; restarting it in 1 s", m->name, (int)pid, how);
		m->due = s->now + SESSION_RESTART_US;
	}
}

static bool any_stopping(struct session *s)
{
	int i;

	for (i = 0; i < SESSION_MODULES; i++)
		if (s->mods[i].state == MODULE_STOPPING)
			return true;
	return false;
}

/* M's group did not end within ZOQ_STOP_WAIT of its SIGTERM. */
static void kill_group(struct session *s, struct session_module *m)
{
	say("%s (pid %d) did not end within %d s; killed", m->name, (int)m->pgid,
	    s->stop_wait_s);
	m->killed = true;
	signal_module(m, SIGKILL);
}

/* The timers of M's state. */
static void module_timers(struct session *s, struct session_module *m)
{
	struct session_module *broker = &s->mods[0];

	switch (m->state) {
	case MODULE_STARTING:
		/* not ready within the start time-out: stopped and counted as
		 * a failed start (SIGKILL: SIGTERM would be a clean end, which
		 * stops the camera) */
		if (!m->timed_out &&
		    session_due(s, m->starts[(m->nstarts - 1) % SESSION_START_BURST] +
					   (int64_t)s->start_timeout_s * 1000000)) {
			say("%s (pid %d) did not report ready within %d s; stopping it as a failed "
			    "start",
			    m->name, (int)m->pid, s->start_timeout_s);
			m->timed_out = true;
			m->killed = true;
			signal_module(m, SIGKILL);
		}
		break;
	case MODULE_STOPPING:
		if (!module_runs(s, m)) {
			if (m->pid <= 0)
				m->state = MODULE_DOWN;
		} else if (!m->killed && session_due(s, m->kill_at)) {
			kill_group(s, m);
		}
		break;
	case MODULE_RESTART:
		if (group_left(s, m)) {
			/* starts again once what it started is gone */
			if (!m->killed && session_due(s, m->kill_at))
				kill_group(s, m);
		} else if (is_broker(m)) {
			/* 1 s after the modules bound to it ended */
			if (!m->due && !any_stopping(s))
				m->due = s->now + SESSION_RESTART_US;
			if (m->due && session_due(s, m->due))
				start_again(s, m);
		} else if (broker->state != MODULE_READY) {
			m->state = MODULE_DOWN;	/* starts with the broker */
		} else if (session_due(s, m->due)) {
			start_again(s, m);
		}
		break;
	default:
		break;
	}
}

/* The modules' steps while the camera starts and runs. */
void session_modules_step(struct session *s)
{
	int i;

	for (i = 0; i < SESSION_MODULES && !s->stop_asked; i++)
		if (s->mods[i].ended)
			module_ended(s, &s->mods[i]);
	for (i = 0; i < SESSION_MODULES && !s->stop_asked; i++)
		module_timers(s, &s->mods[i]);
}

/* Whether a module still runs that the session has not killed. */
bool session_modules_left(struct session *s)
{
	int i;

	for (i = 0; i < SESSION_MODULES; i++)
		if (module_runs(s, &s->mods[i]) && !s->mods[i].killed)
			return true;
	return false;
}

/* Whether a module runs that reported ready (and so can hear the
 * application exit). */
bool session_modules_ready(struct session *s)
{
	int i;

	for (i = 0; i < SESSION_MODULES; i++)
		if (s->mods[i].pid > 0 && !s->mods[i].ended && !s->mods[i].killed &&
		    s->mods[i].state == MODULE_READY)
			return true;
	return false;
}

/* SIGTERM (once; WHY in each module's line) or SIGKILL to every module that
 * still runs, or whose programs do, or only to those that have not reported
 * ready (STARTING); each with its process group. */
void session_modules_signal(struct session *s, int sig, const char *why, bool starting)
{
	int i;

	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (!module_runs(s, m) || m->killed || (sig == SIGTERM && m->termed) ||
		    (starting && m->state != MODULE_STARTING))
			continue;
		say("%s (pid %d) %s; %s", m->name, (int)m->pgid, why,
		    sig == SIGKILL ? "killed" : "SIGTERM");
		if (sig == SIGKILL) {
			m->killed = true;
			s->clean = false;
		} else {
			m->termed = true;
		}
		signal_module(m, sig);
	}
}

/* Modules that ended during the stop: one that ran and failed is named, and
 * the session's exit status says so (one still starting may fail its start
 * as the broker leaves). */
void session_modules_ended_in_stop(struct session *s)
{
	char how[64];
	int i;

	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (!m->ended)
			continue;
		if (m->state == MODULE_READY && !m->killed && !session_clean_end(m->status)) {
			say("%s (pid %d) failed during the stop: %s", m->name, (int)m->pid,
			    session_describe(m->status, how, sizeof(how)));
			s->clean = false;
		}
		m->pid = 0;
		m->ended = false;
		m->state = MODULE_DOWN;
	}
}
