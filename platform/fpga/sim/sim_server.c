/*
 * Connections of the daemon. A connection that opened the device (OPEN)
 * stands for the open file; further connections of the same client attach
 * to it (ATTACH) so that a read blocked on one never holds up another's
 * ioctl. The file is released when the last of them closes.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "kstub/kstub.h"
#include "sim_ctl.h"
#include "sim_daemon.h"
#include "sim_events.h"
#include "sim_files.h"
#include "sim_hw.h"
#include "sim_server.h"
#include "zoq_fpga_proto.h"

#define READ_MAX	4096u
#define WRITE_MAX	4096u

static struct {
	int listenFd;
	char path[sizeof(((struct sockaddr_un *)0)->sun_path)];
	pthread_t acceptThread;
	int started;
} srv = { .listenFd = -1 };

typedef struct Conn {
	int sock;
	SimFile *file;
	uint8_t *in, *out;	/* request and answer payloads */
} Conn;

/* A client blocked in a request has nothing else to send: anything
 * readable, or a hang-up, means it went away. */
static int connGone(void *ctx)
{
	const Conn *c = ctx;
	struct pollfd p = { .fd = c->sock, .events = POLLIN | POLLRDHUP };

	return poll(&p, 1, 0) != 0;
}

static void serveOpen(Conn *c, const ZfsMsg *req, ZfsMsg *ans, int *passFd)
{
	SimFile *f;

	if (c->file) {
		ans->result = -EBUSY;
		return;
	}
	ans->result = simFileOpen((int)req->arg[0], connGone, c, &f);
	if (ans->result < 0)
		return;
	c->file = f;
	ans->arg[0] = f->id;
	ans->arg[1] = (uint32_t)sysconf(_SC_PAGESIZE);
	*passFd = simHwShmFd();
}

static void serveAttach(Conn *c, const ZfsMsg *req, ZfsMsg *ans)
{
	SimFile *f;

	if (c->file) {
		ans->result = -EBUSY;
		return;
	}
	f = simFileGet(req->arg[0]);
	if (!f) {
		ans->result = -EBADF;
		return;
	}
	c->file = f;
}

static void serveIoctl(Conn *c, const ZfsMsg *req, size_t inLen, ZfsMsg *ans,
		       size_t *outLen)
{
	uint8_t block[ZFS_IOCTL_BLOCK];

	memset(block, 0, sizeof(block));
	memcpy(block, c->in, inLen < sizeof(block) ? inLen : sizeof(block));
	ans->result = (int32_t)simEvIoctl(c->file->kf, req->arg[0],
					  req->arg[1] ? NULL : block);
	memcpy(c->out, block, sizeof(block));
	*outLen = sizeof(block);
}

static void serveMmap(Conn *c, const ZfsMsg *req, ZfsMsg *ans)
{
	uint64_t pgoff = req->arg[0] | (uint64_t)req->arg[1] << 32;
	uint64_t len = req->arg[2] | (uint64_t)req->arg[3] << 32;
	uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
	struct kstub_map map;

	if (pgoff > UINT64_MAX / page || len == 0 || len > SIZE_MAX) {
		ans->result = -EINVAL;
		return;
	}
	if (simDriverEnter()) {
		ans->result = -ESHUTDOWN;
		return;
	}
	/* the driver's own mmap operation picks the object; only the place
	 * it chose in the shared file is passed on */
	memset(&map, 0, sizeof(map));
	ans->result = kstub_cdev_mmap(c->file->kf, (size_t)len, pgoff * page,
				      (int)req->arg[4], (int)req->arg[5], &map);
	if (ans->result == 0) {
		ans->arg[0] = (uint32_t)map.shm_offset;
		ans->arg[1] = (uint32_t)(map.shm_offset >> 32);
		kstub_cdev_munmap(&map);
	}
	simDriverLeave();
}

static void serveWrite(Conn *c, const ZfsMsg *req, ZfsMsg *ans)
{
	size_t n = req->arg[0] < WRITE_MAX ? req->arg[0] : WRITE_MAX;

	if (simDriverEnter()) {
		ans->result = -ESHUTDOWN;
		return;
	}
	memset(c->in, 0, n);
	ans->result = (int32_t)kstub_cdev_write(c->file->kf, c->in, n);
	simDriverLeave();
}

/* Device requests need a bound file; 0 when the answer is ready to go,
 * 1 when it was sent here already (read). */
static int serveDevice(Conn *c, const ZfsMsg *req, size_t inLen, ZfsMsg *ans,
		       size_t *outLen, int *passFd)
{
	long r;

	if (req->op == ZFS_OP_OPEN) {
		serveOpen(c, req, ans, passFd);
		return 0;
	}
	if (req->op == ZFS_OP_ATTACH) {
		serveAttach(c, req, ans);
		return 0;
	}
	if (!c->file) {
		ans->result = -EBADF;
		return 0;
	}
	switch (req->op) {
	case ZFS_OP_READ:
		r = simEvRead(c->file->kf, c->out,
			      req->arg[0] < READ_MAX ? req->arg[0] : READ_MAX,
			      req->arg[1] != 0, connGone, c);
		if (r == -ECONNRESET)
			return 1;
		ans->result = (int32_t)r;
		simEvDelivered(c->out, r,
			       zfsSend(c->sock, ans, c->out,
				       r > 0 ? (size_t)r : 0, -1) == 0);
		return 1;
	case ZFS_OP_WRITE:
		serveWrite(c, req, ans);
		return 0;
	case ZFS_OP_IOCTL:
		serveIoctl(c, req, inLen, ans, outLen);
		return 0;
	case ZFS_OP_MMAP:
		serveMmap(c, req, ans);
		return 0;
	default:
		ans->result = -ENOSYS;
		return 0;
	}
}

static void *connMain(void *arg)
{
	Conn *c = arg;

	for (;;) {
		ZfsMsg req, ans;
		size_t inLen = 0, outLen = 0;
		int passFd = -1, sent = 0;

		if (zfsRecv(c->sock, &req, c->in, ZFS_PAYLOAD_MAX, &inLen,
			    NULL))
			break;
		memset(&ans, 0, sizeof(ans));
		ans.op = req.op;
		if (req.op >= ZFS_CTL_IMG_POST)
			simCtlServe(&req, c->in, inLen, &ans, c->out,
				    ZFS_PAYLOAD_MAX, &outLen);
		else
			sent = serveDevice(c, &req, inLen, &ans, &outLen,
					   &passFd);
		if (!sent && zfsSend(c->sock, &ans, c->out, outLen, passFd))
			break;
	}
	if (c->file)
		simFilePut(c->file);
	close(c->sock);
	free(c->in);
	free(c->out);
	free(c);
	return NULL;
}

static void startConn(int sock)
{
	pthread_attr_t at;
	pthread_t t;
	Conn *c = calloc(1, sizeof(*c));

	if (c) {
		c->in = malloc(ZFS_PAYLOAD_MAX);
		c->out = malloc(ZFS_PAYLOAD_MAX);
	}
	if (!c || !c->in || !c->out)
		goto fail;
	c->sock = sock;
	pthread_attr_init(&at);
	pthread_attr_setdetachstate(&at, PTHREAD_CREATE_DETACHED);
	if (pthread_create(&t, &at, connMain, c) == 0) {
		pthread_attr_destroy(&at);
		return;
	}
	pthread_attr_destroy(&at);
fail:
	if (c) {
		free(c->in);
		free(c->out);
		free(c);
	}
	close(sock);
}

static void *acceptMain(void *arg)
{
	(void)arg;
	for (;;) {
		int s = accept4(srv.listenFd, NULL, NULL, SOCK_CLOEXEC);

		if (s < 0) {
			if (errno == EINTR || errno == ECONNABORTED ||
			    errno == EMFILE || errno == ENFILE)
				continue;
			break;	/* the listening socket was shut down */
		}
		if (simDaemonStopping()) {
			close(s);
			continue;
		}
		startConn(s);
	}
	return NULL;
}

int simServerListen(const char *path)
{
	struct sockaddr_un sa;
	int s, err;

	err = zfsAddress(path, &sa);
	if (err)
		return err;
	strcpy(srv.path, path);
	s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (s < 0)
		return -errno;
	unlink(path);
	if (bind(s, (struct sockaddr *)&sa, sizeof(sa)) < 0 ||
	    listen(s, 64) < 0) {
		err = -errno;
		close(s);
		return err;
	}
	srv.listenFd = s;
	return 0;
}

int simServerStart(void)
{
	int err = pthread_create(&srv.acceptThread, NULL, acceptMain, NULL);

	if (err)
		return -err;
	srv.started = 1;
	return 0;
}

void simServerStop(void)
{
	/* the accepting thread is not joined: connections that still come
	 * are closed at once, and the process ends next */
	if (srv.listenFd >= 0) {
		unlink(srv.path);
		shutdown(srv.listenFd, SHUT_RDWR);
	}
}
