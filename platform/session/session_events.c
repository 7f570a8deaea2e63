/*
 * One loop for everything the session waits on: signals (read from a
 * descriptor, so a Ctrl-C or a child's end is never lost and never runs
 * code in the middle of another step), the modules' READY=1 datagrams, the
 * modules' standard error, the simulator's output and the status line's
 * queries. Nothing here waits on another process.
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
#include <unistd.h>

#include "session.h"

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

static void reap(struct session *s)
{
	int i, status;

	if (s->sim > 0 && !s->sim_ended && waitpid(s->sim, &status, WNOHANG) == s->sim) {
		s->sim_ended = true;
		s->sim_status = status;
	}
	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (m->pid > 0 && !m->ended && waitpid(m->pid, &status, WNOHANG) == m->pid) {
			m->ended = true;
			m->status = status;
		}
	}
	if (s->query > 0 && !s->query_ended && waitpid(s->query, &status, WNOHANG) == s->query) {
		s->query_ended = true;
		s->query_status = status;
	}
}

static void read_signals(struct session *s)
{
	struct signalfd_siginfo si;

	while (read(s->sig_fd, &si, sizeof(si)) == sizeof(si)) {
		if (si.ssi_signo != SIGCHLD) {
			/* one asked during the stop: do not wait any longer */
			if (s->stopping)
				s->stop_now = true;
			s->stop_asked = true;
		}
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

	while ((n = recvmsg(m->notify_fd, &mh, MSG_CMSG_CLOEXEC)) >= 0) {
		buf[n] = '\0';
		for (c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c))
			if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
				struct ucred u;

				memcpy(&u, CMSG_DATA(c), sizeof(u));
				from = u.pid;
			}
		/* READY=1 as one line of the datagram, from this run */
		if (from == m->pid && m->pid > 0 && !m->ready && has_line(buf, "READY=1"))
			session_on_ready(s, m);
		mh.msg_controllen = sizeof(ctl);
		from = 0;
	}
}

/* Whole lines of FD's output to OUT; what is left of a line stays in BUF.
 * A module's error lines (priority <0> or <3>) are remembered. 0 at the
 * end of its output, 1 when it has no more for now, 2 after a read. */
static int forward(int fd, char *buf, size_t *len, int out, char *last_error)
{
	ssize_t n = read(fd, buf + *len, SESSION_LINE - 1 - *len);
	char *start = buf, *nl;

	if (n < 0)
		return errno == EAGAIN || errno == EINTR ? 1 : 0;
	if (n == 0) {
		/* the end: what is left as a line of its own */
		if (*len > 0) {
			buf[(*len)++] = '\n';
			if (write(out, buf, *len) < 0) {
			}
			*len = 0;
		}
		return 0;
	}
	*len += (size_t)n;
	while ((nl = memchr(start, '\n', *len - (size_t)(start - buf)))) {
		size_t l = (size_t)(nl - start) + 1;

		if (last_error && (!strncmp(start, "<0>", 3) || !strncmp(start, "<3>", 3))) {
			memcpy(last_error, start, l - 1);
			last_error[l - 1] = '\0';
		}
		if (write(out, start, l) < 0) {
		}
		start = nl + 1;
	}
	*len -= (size_t)(start - buf);
	memmove(buf, start, *len);
	/* a line longer than the buffer goes out in pieces */
	if (*len == SESSION_LINE - 1) {
		if (write(out, buf, *len) < 0) {
		}
		*len = 0;
	}
	return 2;
}

/* Drains FD as far as it has output now, so that no program waits on a
 * full pipe; bounded, so that an endless writer cannot hold the loop (poll
 * finds it ready again at once). 0 at the end of its output. */
static int drain(int fd, char *buf, size_t *len, int out, char *last_error)
{
	int rc = 2, reads;

	for (reads = 0; rc == 2 && reads < 256; reads++)
		rc = forward(fd, buf, len, out, last_error);
	return rc != 0;
}

static void read_sim(struct session *s)
{
	if (!s->sim_ready) {
		/* its first line says it takes clients */
		ssize_t n = read(s->sim_out, s->sim_buf + s->sim_len, SESSION_LINE - 1 - s->sim_len);
		char *nl;

		if (n <= 0) {
			if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
				close(s->sim_out);
				s->sim_out = -1;
			}
			return;
		}
		s->sim_len += (size_t)n;
		s->sim_buf[s->sim_len] = '\0';
		nl = strchr(s->sim_buf, '\n');
		if (!nl)
			return;
		*nl = '\0';
		if (strcmp(s->sim_buf, "ready") != 0) {
			say("FPGA simulator did not start: %s", s->sim_buf);
			close(s->sim_out);
			s->sim_out = -1;
			return;
		}
		s->sim_ready = true;
		s->sim_len -= (size_t)(nl + 1 - s->sim_buf);
		memmove(s->sim_buf, nl + 1, s->sim_len);
		return;
	}
	if (!drain(s->sim_out, s->sim_buf, &s->sim_len, 1, NULL)) {
		close(s->sim_out);
		s->sim_out = -1;
	}
}

void session_pump(struct session *s, int timeout_ms)
{
	struct pollfd p[3 + 2 * SESSION_MODULES];
	struct session_module *who[3 + 2 * SESSION_MODULES];
	int n = 0, i, rc;

	p[n] = (struct pollfd){ .fd = s->sig_fd, .events = POLLIN };
	who[n++] = NULL;
	if (s->sim_out >= 0) {
		p[n] = (struct pollfd){ .fd = s->sim_out, .events = POLLIN };
		who[n++] = NULL;
	}
	if (s->query_fd >= 0) {
		p[n] = (struct pollfd){ .fd = s->query_fd, .events = POLLIN };
		who[n++] = NULL;
	}
	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		if (m->notify_fd >= 0) {
			p[n] = (struct pollfd){ .fd = m->notify_fd, .events = POLLIN };
			who[n++] = m;
		}
		if (m->err_fd >= 0) {
			p[n] = (struct pollfd){ .fd = m->err_fd, .events = POLLIN };
			who[n++] = m;
		}
	}
	rc = poll(p, (nfds_t)n, timeout_ms < 0 ? 0 : timeout_ms);
	if (rc > 0) {
		for (i = 0; i < n; i++) {
			if (!p[i].revents)
				continue;
			if (p[i].fd == s->sig_fd)
				read_signals(s);
			else if (p[i].fd == s->sim_out)
				read_sim(s);
			else if (p[i].fd == s->query_fd)
				session_status_read(s);
			else if (p[i].fd == who[i]->notify_fd)
				read_notify(s, who[i]);
			else if (!drain(who[i]->err_fd, who[i]->err_buf, &who[i]->err_len, 2,
					  who[i]->last_error)) {
				close(who[i]->err_fd);
				who[i]->err_fd = -1;
			}
		}
	}
	/* every wake-up looks at every child: no end is missed */
	reap(s);
}
