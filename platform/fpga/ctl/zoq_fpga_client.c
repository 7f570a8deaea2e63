/*
 * Control client of the FPGA simulator daemon.
 */
#define _GNU_SOURCE
#include "zoq_fpga_client.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Longest silence, in milliseconds, that waitReady() bears before each piece of the daemon's
   output. */
#define DAEMON_READY_MS	10000

extern char **environ;

int zfcConnect(const char *path)
{
	return zfsConnect(path ? path : zfsSocketPath());
}

/* A negative c, as a failed zfcConnect() returns it, is ignored. */
void zfcClose(int c)
{
	if (c >= 0)
		close(c);
}

/* One request and its answer; the answer's payload into buf. */
static int call(int c, ZfsMsg *m, const void *in, size_t inLen, void *buf,
		size_t cap, size_t *len)
{
	/* The answer is received into the same *m, so the request's op is kept here for the comparison
	   below. */
	uint32_t op = m->op;
	int err;

	/* Checked before anything is sent, so an oversized payload leaves the connection usable. */
	if (inLen > ZFS_PAYLOAD_MAX)
		return -EMSGSIZE;
	err = zfsSend(c, m, in, inLen, -1);
	if (!err)
		err = zfsRecv(c, m, buf, cap, len, NULL);
	if (err)
		return err;
	/* An answer for another op means that requests and answers on this connection are out of step. */
	if (m->op != op)
		return -EPROTO;
	/* The daemon's own refusal arrives as a negative result and is passed on; a positive result
	   counts as success. */
	return m->result < 0 ? m->result : 0;
}

/* Zeroes the whole message, so arguments that a request does not set go out as 0. zfcMscPost()
   relies on this. */
static void init(ZfsMsg *m, uint32_t op)
{
	memset(m, 0, sizeof(*m));
	m->op = op;
}

/*
 * The daemon opens image files itself, from its own working directory: a
 * relative path is made absolute against the caller's.
 */
static int absolutePath(const char *path, char *out, size_t size)
{
	char cwd[PATH_MAX];
	int n;

	if (path[0] == '/')
		n = snprintf(out, size, "%s", path);
	else if (!getcwd(cwd, sizeof(cwd)))
		return -errno;
	else
		n = snprintf(out, size, "%s/%s", cwd, path);
	/* snprintf() returns the length it needed without the final zero, so n equal to size already
	   means a cut path: with size 4096, a path of 4096 characters is refused and one of 4095 fits. */
	return n < 0 || (size_t)n >= size ? -ENAMETOOLONG : 0;
}

/* Serves both posting and streaming: a1 is the image count for the one and the period in
   microseconds for the other. The path travels as the payload without its final zero, its end
   given by the length. */
static int imgRequest(int c, uint32_t op, ZfsImgSource src, const char *path,
		      uint32_t a1, uint32_t flags, uint32_t netTime,
		      uint32_t *firstIdx)
{
	char abs[PATH_MAX];
	size_t len = 0;
	ZfsMsg m;
	int err;

	/* For a pattern the path is ignored and len stays 0, so the unset abs is not sent. */
	if (src != ZFS_IMG_PATTERN) {
		if (!path)
			return -EINVAL;
		err = absolutePath(path, abs, sizeof(abs));
		if (err)
			return err;
		len = strlen(abs);
	}
	init(&m, op);
	m.arg[0] = src;
	m.arg[1] = a1;
	m.arg[2] = flags;
	m.arg[3] = netTime;
	err = call(c, &m, abs, len, NULL, 0, NULL);
	if (!err && firstIdx)
		*firstIdx = m.arg[0];
	return err;
}

int zfcImgPost(int c, ZfsImgSource src, const char *path, uint32_t count,
	       uint32_t flags, uint32_t netTime, uint32_t *firstIdx)
{
	return imgRequest(c, ZFS_CTL_IMG_POST, src, path, count, flags, netTime,
			  firstIdx);
}

int zfcImgStream(int c, ZfsImgSource src, const char *path,
		 uint32_t periodUs, uint32_t flags)
{
	return imgRequest(c, ZFS_CTL_IMG_STREAM, src, path, periodUs, flags, 0,
			  NULL);
}

int zfcImgGeometry(int c, uint32_t width, uint32_t height)
{
	ZfsMsg m;

	init(&m, ZFS_CTL_IMG_GEOMETRY);
	m.arg[0] = width;
	m.arg[1] = height;
	return call(c, &m, NULL, 0, NULL, 0, NULL);
}

/* A result block by op: the next one taken, or the newest kept. */
static int imgResultOf(int c, uint32_t op, unsigned int waitMs,
		       ZfcImgResult *r, void *buf, size_t cap, size_t *len)
{
	/* The block is received at full size and cut to the caller's cap afterwards. With 5000 bytes
	   received and a cap of 100, buf gets 100 bytes and *len is 100, while r->length keeps the
	   length the daemon reported. */
	uint8_t *tmp = malloc(ZFS_PAYLOAD_MAX);
	size_t got = 0;
	ZfsMsg m;
	int err;

	if (!tmp)
		return -ENOMEM;
	init(&m, op);
	m.arg[0] = waitMs;
	err = call(c, &m, NULL, 0, tmp, ZFS_PAYLOAD_MAX, &got);
	if (!err) {
		r->index = m.arg[0];
		r->handshake = m.arg[1];
		r->length = m.arg[2];
		if (len)
			*len = got < cap ? got : cap;
		if (buf)
			memcpy(buf, tmp, got < cap ? got : cap);
	}
	free(tmp);
	return err;
}

int zfcImgResult(int c, unsigned int waitMs, ZfcImgResult *r, void *buf,
		 size_t cap, size_t *len)
{
	return imgResultOf(c, ZFS_CTL_IMG_RESULT, waitMs, r, buf, cap, len);
}

int zfcImgLastResult(int c, ZfcImgResult *r, void *buf, size_t cap,
		     size_t *len)
{
	return imgResultOf(c, ZFS_CTL_IMG_LAST, 0, r, buf, cap, len);
}

int zfcMscPost(int c, const ZfcMscRequest *req, uint32_t *slot)
{
	ZfsMsg m;
	int err;

	init(&m, ZFS_CTL_MSC_POST);
	m.arg[0] = req->pid;
	m.arg[1] = req->mid;
	m.arg[2] = req->fid;
	m.arg[3] = req->oid;
	/* arg[4] says that arg[5] holds a length chosen by the caller, which keeps a chosen 0 apart
	   from none. With a negative pll both stay 0 from init(). */
	if (req->pll >= 0) {
		m.arg[4] = 1;
		m.arg[5] = (uint32_t)req->pll;
	}
	err = call(c, &m, req->payload, req->len, NULL, 0, NULL);
	if (!err && slot)
		*slot = m.arg[0];
	return err;
}

int zfcMscAnswer(int c, uint32_t slot, unsigned int waitMs, ZfcMscAnswer *a,
		 void *payload, size_t cap, size_t *len)
{
	ZfsMsg m;
	int err;

	init(&m, ZFS_CTL_MSC_ANSWER);
	m.arg[0] = slot;
	m.arg[1] = waitMs;
	err = call(c, &m, NULL, 0, payload, cap, len);
	/* On failure *a is left as it was, so the caller must look at the return value first. */
	if (!err) {
		a->slot = m.arg[0];
		a->pid = m.arg[1];
		a->sta = (uint8_t)m.arg[2];
		a->cec = (uint8_t)m.arg[3];
		a->pll = (uint16_t)m.arg[4];
		a->descWord = m.arg[5];
	}
	return err;
}

/* For requests that carry one number and bring back nothing but success or an error. */
static int simple(int c, uint32_t op, uint32_t a0)
{
	ZfsMsg m;

	init(&m, op);
	m.arg[0] = a0;
	return call(c, &m, NULL, 0, NULL, 0, NULL);
}

int zfcAppExit(int c)
{
	return simple(c, ZFS_CTL_APP_EXIT, 0);
}

int zfcRaise(int c, unsigned int vector)
{
	return simple(c, ZFS_CTL_RAISE, vector);
}

int zfcFpgaReady(int c, int ready)
{
	/* Any nonzero ready is sent as 1. */
	return simple(c, ZFS_CTL_FPGA_READY, ready != 0);
}

int zfcNetLink(int c, int up)
{
	return simple(c, ZFS_CTL_NET_LINK, up != 0);
}

int zfcRegRead(int c, uint32_t off, uint32_t *val)
{
	ZfsMsg m;
	int err;

	init(&m, ZFS_CTL_REG_READ);
	m.arg[0] = off;
	err = call(c, &m, NULL, 0, NULL, 0, NULL);
	/* val must not be null here, unlike the optional now of zfcRegWrite(); on failure *val is
	   unchanged. */
	if (!err)
		*val = m.arg[0];
	return err;
}

int zfcRegWrite(int c, uint32_t off, uint32_t val, uint32_t mask,
		uint32_t *now)
{
	ZfsMsg m;
	int err;

	init(&m, ZFS_CTL_REG_WRITE);
	m.arg[0] = off;
	m.arg[1] = val;
	m.arg[2] = mask;
	err = call(c, &m, NULL, 0, NULL, 0, NULL);
	if (!err && now)
		*now = m.arg[0];
	return err;
}

static int frameOut(int c, uint32_t op, const void *frame, size_t len)
{
	ZfsMsg m;

	init(&m, op);
	return call(c, &m, frame, len, NULL, 0, NULL);
}

int zfcNetSend(int c, const void *frame, size_t len)
{
	return frameOut(c, ZFS_CTL_NET_SEND, frame, len);
}

int zfcNetXmit(int c, const void *frame, size_t len)
{
	return frameOut(c, ZFS_CTL_NET_XMIT, frame, len);
}

int zfcNetRecv(int c, unsigned int waitMs, void *frame, size_t cap,
	       size_t *len)
{
	ZfsMsg m;

	init(&m, ZFS_CTL_NET_RECV);
	m.arg[0] = waitMs;
	return call(c, &m, NULL, 0, frame, cap, len);
}

int zfcNetStackRx(int c, void *frame, size_t cap, size_t *len)
{
	ZfsMsg m;

	init(&m, ZFS_CTL_NET_STACK_RX);
	return call(c, &m, NULL, 0, frame, cap, len);
}

/* The figures come from two requests made one after the other, so the last three may be slightly
   newer than the first six. *st is written only when both succeeded. */
int zfcStats(int c, ZfcStats *st)
{
	ZfsMsg m, w;
	int err;

	init(&m, ZFS_CTL_STATS);
	init(&w, ZFS_CTL_WAITS);
	err = call(c, &m, NULL, 0, NULL, 0, NULL);
	if (!err)
		err = call(c, &w, NULL, 0, NULL, 0, NULL);
	if (err)
		return err;
	st->imgPosted = m.arg[0];
	st->imgRefused = m.arg[1];
	st->results = m.arg[2];
	st->mscAnswers = m.arg[3];
	st->appExitReraised = m.arg[4];
	st->imgHeld = m.arg[5];
	st->readsBlocked = w.arg[0];
	st->opensWaiting = w.arg[1];
	st->streamDue = w.arg[2];
	return 0;
}

/* ---- daemon processes ---------------------------------------------------- */

/* The environment without LD_PRELOAD: the daemon hosts the device. */
static char **daemonEnv(void)
{
	size_t n = 0, k = 0;
	char **env;

	while (environ[n])
		n++;
	/* One slot more than there are variables, zeroed by calloc(), so the array ends in null even
	   when nothing is left out. The strings still belong to environ; the caller frees only the
	   array. */
	env = calloc(n + 1, sizeof(*env));
	if (!env)
		return NULL;
	for (n = 0; environ[n]; n++)
		if (strncmp(environ[n], "LD_PRELOAD=", 11) != 0)
			env[k++] = environ[n];
	return env;
}

/* Gathers output until "ready\n" appears, since one read may end in the middle of the line. Other
   text may come before it, but after 63 bytes without it the answer is -EPROTO. */
static int waitReady(int fd)
{
	char line[64];
	size_t have = 0;

	while (have < sizeof(line) - 1) {
		struct pollfd p = { .fd = fd, .events = POLLIN };
		ssize_t n;

		if (poll(&p, 1, DAEMON_READY_MS) <= 0)
			return -ETIMEDOUT;
		n = read(fd, line + have, sizeof(line) - 1 - have);
		/* End of output: the daemon exited or closed its stdout before it was ready. */
		if (n <= 0)
			return -ECHILD;
		have += (size_t)n;
		line[have] = '\0';
		if (strstr(line, "ready\n"))
			return 0;
	}
	return -EPROTO;
}

int zfcDaemonStart(const char *program, const char *socket,
		   const char *const *args, pid_t *pid)
{
	const char *argv[32];
	char **env;
	int out[2], n = 0, err;
	pid_t p, parent;

	argv[n++] = program;
	argv[n++] = "--socket";
	argv[n++] = socket;
	/* Slots 3 to 30 take up to 28 extra arguments; slot 31 is kept for the closing null. */
	while (args && *args && n < 31)
		argv[n++] = *args++;
	argv[n] = NULL;

	/* Built before the fork because a child forked from a threaded program may not safely call
	   calloc(). */
	env = daemonEnv();
	if (!env)
		return -ENOMEM;
	if (pipe2(out, O_CLOEXEC)) {
		free(env);
		return -errno;
	}
	/* Taken before the fork: should the parent die before the child's prctl() takes effect, no
	   signal would come, but getppid() would then differ from this value. */
	parent = getpid();
	p = fork();
	if (p < 0) {
		err = -errno;
		close(out[0]);
		close(out[1]);
		free(env);
		return err;
	}
	if (p == 0) {
		/* ends with the program that started it, however that ends */
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) || getppid() != parent)
			_exit(127);
		/* only stdout (the ready line) and stderr go to the daemon */
		dup2(out[1], STDOUT_FILENO);
		/* Closes descriptor 3 and up, including control connections and both pipe ends. The copy
		   on stdout stays open across execve(), as dup2() does not copy the close-on-exec flag. */
		close_range(STDERR_FILENO + 1, ~0u, 0);
		execve(program, (char *const *)argv, env);
		_exit(127);
	}
	free(env);
	/* While the parent held this write end open, waitReady() would not see the end of output when
	   the daemon dies. */
	close(out[1]);
	err = waitReady(out[0]);
	close(out[0]);
	if (err) {
		kill(p, SIGKILL);
		/* Collects the killed child so that no zombie is left. */
		waitpid(p, NULL, 0);
		return err;
	}
	*pid = p;
	return 0;
}

int zfcDaemonStop(pid_t pid, int *status, int waitMs)
{
	const struct timespec step = { 0, 10 * 1000 * 1000 };
	struct timespec now;
	int st, err = 0;
	long long deadline;
	pid_t r;

	if (kill(pid, SIGTERM))
		return -errno;
	clock_gettime(CLOCK_MONOTONIC, &now);
	/* Milliseconds on a clock that setting the system time does not move: at 5 s and 250000000 ns
	   with waitMs 2000 the deadline is 5250 + 2000 = 7250. */
	deadline = now.tv_sec * 1000LL + now.tv_nsec / 1000000 + waitMs;
	for (;;) {
		r = waitpid(pid, &st, WNOHANG);
		if (r > 0)
			break;
		if (r < 0 && errno == EINTR)
			continue;
		if (r < 0)
			return -errno;
		clock_gettime(CLOCK_MONOTONIC, &now);
		if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= deadline && !err) {
			/* a daemon that does not end is not left behind */
			kill(pid, SIGKILL);
			/* A set err also keeps the kill from being repeated. The loop goes on until waitpid()
			   has collected the process, so st is valid at the break. */
			err = -ETIMEDOUT;
		}
		nanosleep(&step, NULL);
	}
	/* This is the raw status from waitpid(), to be read with WIFEXITED() and WEXITSTATUS(); an
	   exit code of 1 is not stored as plain 1. */
	if (status)
		*status = st;
	return err;
}
