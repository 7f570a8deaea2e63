/*
 * The session's one loop. Every wait is a source of one poll(2) with a
 * deadline: signals (read from a descriptor, so a Ctrl-C or a child's end is
 * never lost and never runs code in the middle of another step), the probes
 * of starts that refuse, the modules' READY=1 datagrams, every program's
 * output, the control tool's calls, room in the session's own output, and
 * the timers the session's state armed. After each wake-up the state of the
 * session takes its next steps; nothing here waits on another process.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "session.h"

/* reads of one program's output in one pass (up to a line each): a pipe's
 * worth; a program that writes more is read again at the next pass, which
 * comes at once */
#define STREAM_READS 64
/* probe connections taken in one pass */
#define PROBES 64

int64_t now_us(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static int notify_socket(const char *path)
{
	struct sockaddr_un a = { .sun_family = AF_UNIX };
	int one = 1, fd;

	if (strlen(path) >= sizeof(a.sun_path)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	strcpy(a.sun_path, path);
	fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	/* the sender's process id: a datagram of an earlier run is no
	 * readiness of the new one */
	if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) < 0 ||
	    bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0 || chmod(path, 0666) < 0) {
		close(fd);
		return -1;
	}
	return fd;
}

int session_events_init(struct session *s)
{
	char dir[PATH_MAX + 8], path[PATH_MAX + 64];
	int i;

	snprintf(dir, sizeof(dir), "%s/notify", s->root);
	if (mkdir(dir, 0755) < 0) {
		say("cannot listen for the modules' readiness: %s: %s", dir, strerror(errno));
		return -1;
	}
	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (!m->built)
			continue;
		snprintf(path, sizeof(path), "%s/%s", dir, m->name);
		m->notify_fd = notify_socket(path);
		if (m->notify_fd < 0) {
			say("cannot listen for the modules' readiness: %s: %s", path,
			    strerror(errno));
			return -1;
		}
	}
	return 0;
}

/* Whether AT has come; else it is armed as a timer of this pass. */
bool session_due(struct session *s, int64_t at)
{
	if (s->now >= at)
		return true;
	if (at < s->next_at)
		s->next_at = at;
	return false;
}

static const char *const phase_names[] = {
	[SESSION_START_SIM] = "starting the simulator",
	[SESSION_START_MODULES] = "starting the modules",
	[SESSION_START_IMAGES] = "asking for images",
	[SESSION_RUNNING] = "running",
	[SESSION_STOP_ASK] = "stop: application exit asked",
	[SESSION_STOP_SIGTERM] = "stop: SIGTERM",
	[SESSION_STOP_SIM] = "stop: the simulator",
	[SESSION_STOP_END] = "stop: the PID namespace ends",
	[SESSION_DONE] = "done",
};

/* Every change of the session's state comes here: named (at log level 5)
 * and its timer armed, UNTIL (INT64_MAX: none), which the state's steps
 * look at as s->phase_until. */
void session_enter(struct session *s, enum session_phase phase, int64_t until)
{
	if (s->level >= 5 && until == INT64_MAX) {
		say("state: %s", phase_names[phase]);
	} else if (s->level >= 5) {
		/* in tenths of a second, rounded up */
		int64_t t = until > s->now ? (until - s->now + 99999) / 100000 : 0;

		say("state: %s; its time is up in %lld.%lld s", phase_names[phase],
		    (long long)(t / 10), (long long)(t % 10));
	}
	s->phase = phase;
	s->phase_until = until;
	session_due(s, until);
}

/* A stop, taken by the next step of the loop (not CLEAN: its exit status
 * says a failure). */
void session_request_stop(struct session *s, bool clean)
{
	s->stop_asked = true;
	if (!clean)
		s->clean = false;
}

void session_stream_open(struct session_stream *st, int fd, int to, char *last_error)
{
	session_stream_close(st);
	st->fd = fd;
	st->to = to;
	st->last_error = last_error;
	st->len = 0;
	if (fd >= 0)
		fcntl(fd, F_SETFL, O_NONBLOCK);
}

/* What is left of a line goes out as a line of its own. */
void session_stream_close(struct session_stream *st)
{
	if (st->fd < 0)
		return;
	if (st->len > 0) {
		st->buf[st->len++] = '\n';
		session_output_line(st->to, st->buf, st->len);
		st->len = 0;
	}
	close(st->fd);
	st->fd = -1;
}

/* Whole lines of ST to the session's output; what is left of a line stays.
 * A module's error lines (priority <0> or <3>) are remembered. False at the
 * end of its output or when it has no more for now. */
static bool forward(struct session_stream *st)
{
	ssize_t n = read(st->fd, st->buf + st->len, SESSION_LINE - 1 - st->len);
	char *start = st->buf, *nl;

	if (n < 0 && (errno == EAGAIN || errno == EINTR))
		return false;
	if (n <= 0) {
		session_stream_close(st);
		return false;
	}
	st->len += (size_t)n;
	while ((nl = memchr(start, '\n', st->len - (size_t)(start - st->buf)))) {
		size_t l = (size_t)(nl - start) + 1;

		if (st->last_error && (!strncmp(start, "<0>", 3) || !strncmp(start, "<3>", 3))) {
			memcpy(st->last_error, start, l - 1);
			st->last_error[l - 1] = '\0';
		}
		session_output_line(st->to, start, l);
		start = nl + 1;
	}
	st->len -= (size_t)(start - st->buf);
	memmove(st->buf, start, st->len);
	/* a line longer than the buffer goes out in pieces */
	if (st->len == SESSION_LINE - 1) {
		session_output_line(st->to, st->buf, st->len);
		st->len = 0;
	}
	return true;
}

static void read_stream(struct session_stream *st)
{
	int reads;

	for (reads = 0; reads < STREAM_READS && st->fd >= 0 && forward(st); reads++) {
	}
}

/* The simulator's first line says it takes clients. */
static void read_sim_ready(struct session *s)
{
	struct session_stream *st = &s->sim_out;
	ssize_t n = read(st->fd, st->buf + st->len, SESSION_LINE - 1 - st->len);
	char *nl;

	if (n < 0 && (errno == EAGAIN || errno == EINTR))
		return;
	if (n <= 0) {
		session_stream_close(st);
		return;
	}
	st->len += (size_t)n;
	st->buf[st->len] = '\0';
	nl = strchr(st->buf, '\n');
	if (!nl)
		return;
	*nl = '\0';
	if (strcmp(st->buf, "ready") != 0) {
		if (!s->stop_asked)
			say("FPGA simulator did not start: %s", st->buf);
		st->len = 0;
		session_stream_close(st);
		session_request_stop(s, false);
		return;
	}
	s->sim_ready = true;
	st->len -= (size_t)(nl + 1 - st->buf);
	memmove(st->buf, nl + 1, st->len);
}

static void read_signals(struct session *s)
{
	struct signalfd_siginfo si;

	while (read(s->sig_fd, &si, sizeof(si)) == sizeof(si)) {
		if (si.ssi_signo == SIGCHLD)
			continue;
		/* the modules would go on and stall on pipes nobody reads */
		if (si.ssi_signo == SIGTSTP) {
			say("Ctrl-Z does not suspend the camera; Ctrl-C stops it");
			continue;
		}
		/* one asked during the stop: do not wait any longer */
		if (s->phase >= SESSION_STOP_ASK)
			s->stop_now = true;
		if (s->phase == SESSION_STOP_END)
			s->end_now = true;
		session_request_stop(s, true);
	}
}

/* A start that refuses connects to name the holder (its peer credentials
 * say the pid); taken and dropped at once, so none piles up. */
static void take_probes(struct session *s)
{
	int i, fd;

	for (i = 0; i < PROBES; i++) {
		fd = accept4(s->probe_fd, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0)
			return;
		close(fd);
	}
}

/* Whether TEXT has LINE as one of its lines. */
static bool has_line(const char *text, const char *line)
{
	size_t len = strlen(line);

	while (text) {
		if (!strncmp(text, line, len) && (text[len] == '\n' || text[len] == '\0'))
			return true;
		text = strchr(text, '\n');
		if (text)
			text++;
	}
	return false;
}

static void read_notify(struct session *s, struct session_module *m)
{
	char buf[4096], ctl[CMSG_SPACE(sizeof(struct ucred))];
	struct iovec iov = { buf, sizeof(buf) - 1 };
	struct msghdr mh = { .msg_iov = &iov, .msg_iovlen = 1, .msg_control = ctl,
			     .msg_controllen = sizeof(ctl) };
	struct cmsghdr *c;
	pid_t from = 0;
	ssize_t n;
	int i;

	/* bounded: a flood of datagrams does not hold the loop */
	for (i = 0; i < 64 && (n = recvmsg(m->notify_fd, &mh, MSG_CMSG_CLOEXEC)) >= 0; i++) {
		buf[n] = '\0';
		for (c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
			if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
				struct ucred u;

				memcpy(&u, CMSG_DATA(c), sizeof(u));
				from = u.pid;
			}
		/* READY=1 as one line of the datagram, from this run, before a
		 * stop */
		if (from == m->pid && m->pid > 0 && !m->ended && m->state == MODULE_STARTING &&
		    !s->stop_asked && has_line(buf, "READY=1"))
			session_on_ready(s, m);
		mh.msg_controllen = sizeof(ctl);
		from = 0;
	}
}

static void reap_job(struct session_job *j, pid_t pid, int status)
{
	if (j->pid == pid && !j->ended) {
		j->ended = true;
		j->status = status;
	}
}

/* Every child that ended, known or not (a cancelled query). */
static void reap(struct session *s)
{
	pid_t pid;
	int status, i;

	while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
		if (pid == s->init) {
			s->init_ended = true;
			continue;
		}
		if (pid == s->sim) {
			s->sim_ended = true;
			s->sim_status = status;
			continue;
		}
		for (i = 0; i < SESSION_MODULES; i++)
			if (s->mods[i].pid == pid) {
				s->mods[i].ended = true;
				s->mods[i].status = status;
			}
		reap_job(&s->command, pid, status);
		reap_job(&s->query, pid, status);
	}
}

enum source_kind { SRC_SIGNALS, SRC_PROBE, SRC_NOTIFY, SRC_STREAM, SRC_SIM_READY, SRC_JOB, SRC_OUTPUT };

struct source {
	enum source_kind kind;
	void *what;
	int to;
};

#define SOURCES (8 + 3 * SESSION_MODULES)

struct sources {
	struct pollfd p[SOURCES];
	struct source src[SOURCES];
	int n;
};

static void add(struct sources *set, int fd, short events, enum source_kind kind, void *what,
		int to)
{
	if (fd < 0 || set->n == SOURCES)
		return;
	set->p[set->n] = (struct pollfd){ .fd = fd, .events = events };
	set->src[set->n++] = (struct source){ kind, what, to };
}

static void gather(struct session *s, struct sources *set)
{
	int i;

	set->n = 0;
	add(set, s->sig_fd, POLLIN, SRC_SIGNALS, NULL, 0);
	add(set, s->probe_fd, POLLIN, SRC_PROBE, NULL, 0);
	add(set, s->sim_out.fd, POLLIN, s->sim_ready ? SRC_STREAM : SRC_SIM_READY, &s->sim_out, 0);
	add(set, s->sim_err.fd, POLLIN, SRC_STREAM, &s->sim_err, 0);
	add(set, s->command.fd, POLLIN, SRC_JOB, &s->command, 0);
	add(set, s->query.fd, POLLIN, SRC_JOB, &s->query, 0);
	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		add(set, m->notify_fd, POLLIN, SRC_NOTIFY, m, 0);
		add(set, m->out.fd, POLLIN, SRC_STREAM, &m->out, 0);
		add(set, m->err.fd, POLLIN, SRC_STREAM, &m->err, 0);
	}
	add(set, session_output_pending(1), POLLOUT, SRC_OUTPUT, NULL, 1);
	add(set, session_output_pending(2), POLLOUT, SRC_OUTPUT, NULL, 2);
}

static void dispatch(struct session *s, struct source *src)
{
	switch (src->kind) {
	case SRC_SIGNALS:
		read_signals(s);
		break;
	case SRC_PROBE:
		take_probes(s);
		break;
	case SRC_NOTIFY:
		read_notify(s, src->what);
		break;
	case SRC_STREAM:
		read_stream(src->what);
		break;
	case SRC_SIM_READY:
		read_sim_ready(s);
		break;
	case SRC_JOB:
		session_job_read(src->what);
		break;
	case SRC_OUTPUT:
		session_output_flush(src->to);
		break;
	}
}

/* One wait: until a source has something or the earliest timer. */
static void wait_once(struct session *s)
{
	struct sources set;
	int64_t wait_us = s->next_at - now_us();
	int timeout, rc, i;

	gather(s, &set);
	/* at most a second: the states look again even without a timer */
	if (wait_us > 1000000)
		wait_us = 1000000;
	timeout = wait_us <= 0 ? 0 : (int)((wait_us + 999) / 1000);
	rc = poll(set.p, (nfds_t)set.n, timeout);
	for (i = 0; rc > 0 && i < set.n; i++)
		if (set.p[i].revents)
			dispatch(s, &set.src[i]);
	/* every wake-up looks at every child: no end is missed */
	reap(s);
}

/* The steps the session's state takes now; a step that changes the state
 * lets the new state take its own at once. */
static void step(struct session *s)
{
	enum session_phase before;
	int rounds = 0;

	s->now = now_us();
	s->next_at = INT64_MAX;
	do {
		before = s->phase;
		if (s->stop_asked && s->phase < SESSION_STOP_ASK)
			session_begin_stop(s);
		else if (s->phase == SESSION_START_SIM)
			session_sim_step(s);
		else if (s->phase < SESSION_STOP_ASK)
			session_camera_step(s);
		else
			session_stop_step(s);
	} while ((s->phase != before || (s->stop_asked && s->phase < SESSION_STOP_ASK)) &&
		 s->phase != SESSION_DONE && ++rounds < 16);
}

void session_loop(struct session *s)
{
	step(s);
	while (s->phase != SESSION_DONE) {
		wait_once(s);
		step(s);
	}
}
