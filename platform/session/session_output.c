/*
 * The session's own output: its lines and every line of its programs go
 * through one bounded buffer per descriptor (standard output, standard
 * error), written only as far as the descriptor takes them at once, so that
 * a paused terminal or an unread pipe never holds the loop. A line that does
 * not fit is dropped whole and counted; the count is told in a line of its
 * own once there is room again.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session.h"

#define OUTPUT_SIZE (64 * 1024)
/* what the last flush at the exit waits for the output to take the rest */
#define OUTPUT_LAST_MS 250

struct output {
	int fd;			/* -1: nowhere (closed, or failed for good) */
	bool sock;		/* a socket: written with MSG_DONTWAIT */
	int restore_flags;	/* -1, or the flags to put back at the exit */
	char buf[OUTPUT_SIZE];
	size_t len;
	unsigned long dropped;	/* lines dropped since the last count told */
};

static struct output outputs[2];	/* standard output, standard error */

static struct output *output(int to)
{
	return &outputs[to == 1 ? 0 : 1];
}

/* FD as a descriptor that never waits. A pipe or a terminal is opened anew
 * (a description of its own: O_NONBLOCK on the caller's, its shell's
 * terminal say, would stay behind); a socket takes MSG_DONTWAIT; a file
 * never waits. Where a pipe or terminal cannot be opened anew, the caller's
 * description is made non-blocking and put back at the exit. */
static void setup(struct output *o, int fd)
{
	char path[32];
	struct stat st;
	int nfd, flags;

	o->fd = -1;
	o->restore_flags = -1;
	if (fstat(fd, &st) < 0)
		return;
	o->fd = fd;
	if (S_ISSOCK(st.st_mode)) {
		o->sock = true;
		return;
	}
	if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
		return;
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	nfd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (nfd >= 0) {
		o->fd = nfd;
		return;
	}
	flags = fcntl(fd, F_GETFL);
	if (flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0)
		o->restore_flags = flags;
}

static void append(struct output *o, const char *text, size_t len)
{
	memcpy(o->buf + o->len, text, len);
	o->len += len;
}

/* The count of dropped lines, once it fits with NEED bytes more after it. */
static void tell_dropped(struct output *o, size_t need)
{
	char line[128];
	int n;

	if (!o->dropped)
		return;
	n = snprintf(line, sizeof(line),
		     "camera: %lu lines were dropped: the output was not taken\n", o->dropped);
	if (OUTPUT_SIZE - o->len >= (size_t)n + need) {
		append(o, line, (size_t)n);
		o->dropped = 0;
	}
}

/* How much of the buffer goes in one write: whole lines within PIPE_BUF,
 * which a pipe takes whole or not at all, so that lines never mix with
 * those of the other output on the same pipe (2>&1). */
static size_t chunk(const struct output *o)
{
	size_t n = o->len < PIPE_BUF ? o->len : PIPE_BUF;
	const char *nl = memrchr(o->buf, '\n', n);

	return nl ? (size_t)(nl - o->buf) + 1 : n;
}

void session_output_flush(int to)
{
	struct output *o = output(to);

	while (o->fd >= 0 && o->len) {
		size_t len = chunk(o);
		ssize_t n = o->sock ? send(o->fd, o->buf, len, MSG_DONTWAIT | MSG_NOSIGNAL) :
				      write(o->fd, o->buf, len);

		if (n > 0) {
			o->len -= (size_t)n;
			memmove(o->buf, o->buf + n, o->len);
			continue;
		}
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
			break;
		/* gone for good (a hung-up terminal, a closed pipe): nothing
		 * can be shown any more */
		o->fd = -1;
		o->len = 0;
		o->dropped = 0;
	}
	if (o->fd >= 0)
		tell_dropped(o, 0);
}

void session_output_line(int to, const char *line, size_t len)
{
	struct output *o = output(to);

	if (o->fd < 0)
		return;
	tell_dropped(o, len);
	if (o->dropped || OUTPUT_SIZE - o->len < len) {
		o->dropped++;
		return;
	}
	append(o, line, len);
	session_output_flush(to);
}

/* The descriptor to wait on for room, or -1 when nothing waits for it. */
int session_output_pending(int to)
{
	struct output *o = output(to);

	return o->fd >= 0 && o->len ? o->fd : -1;
}

/* At the exit: what the output takes within a short while, and the
 * caller's descriptions as they were. */
static void last_flush(void)
{
	int64_t end = now_us() + OUTPUT_LAST_MS * 1000;
	int i;

	for (i = 0; i < 2; i++) {
		struct output *o = &outputs[i];

		session_output_flush(i ? 2 : 1);
		while (o->fd >= 0 && o->len) {
			struct pollfd p = { .fd = o->fd, .events = POLLOUT };
			int64_t left = (end - now_us()) / 1000;

			if (left <= 0 || poll(&p, 1, (int)left) <= 0)
				break;
			session_output_flush(i ? 2 : 1);
		}
		if (o->restore_flags >= 0)
			fcntl(i ? 2 : 1, F_SETFL, o->restore_flags);
	}
}

int session_output_init(void)
{
	setup(&outputs[0], 1);
	setup(&outputs[1], 2);
	return atexit(last_flush);
}

void say(const char *fmt, ...)
{
	char line[SESSION_LINE * 2];
	va_list ap;
	int n;

	n = snprintf(line, sizeof(line), "camera: ");
	va_start(ap, fmt);
	vsnprintf(line + n, sizeof(line) - (size_t)n - 1, fmt, ap);
	va_end(ap);
	strcat(line, "\n");
	session_output_line(2, line, strlen(line));
}
