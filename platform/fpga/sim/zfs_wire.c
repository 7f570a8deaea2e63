/*
 * Message framing of the simulator protocol over a Unix seqpacket socket,
 * with descriptor passing. Shared by daemon, preload library and control
 * client; it calls only socket functions, never the ones the preload
 * library replaces.
 */
#include "zoq_fpga_proto.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

/* Header and payload travel as one record, so a single receive gets both. A null payload counts as
   empty whatever len says. A negative fd attaches nothing; otherwise the receiver gets its own
   duplicate and the caller still has to close fd. 0 or -errno. */
int zfsSend(int sock, const ZfsMsg *m, const void *payload, size_t len,
	    int fd)
{
	/* The cmsghdr member gives the byte buffer the alignment that the control header needs. */
	union {
		struct cmsghdr h;
		char buf[CMSG_SPACE(sizeof(int))];
	} ctl;
	struct iovec iov[2] = {
		{ .iov_base = (void *)m, .iov_len = sizeof(*m) },
		{ .iov_base = (void *)payload, .iov_len = payload ? len : 0 },
	};
	struct msghdr mh = { .msg_iov = iov, .msg_iovlen = 2 };
	ssize_t n;

	if (fd >= 0) {
		memset(&ctl, 0, sizeof(ctl));
		mh.msg_control = ctl.buf;
		mh.msg_controllen = sizeof(ctl.buf);
		ctl.h.cmsg_level = SOL_SOCKET;
		ctl.h.cmsg_type = SCM_RIGHTS;
		ctl.h.cmsg_len = CMSG_LEN(sizeof(int));
		memcpy(CMSG_DATA(&ctl.h), &fd, sizeof(int));
	}
	/* MSG_NOSIGNAL turns a closed peer into -EPIPE; otherwise SIGPIPE could end the process that
	   sends. */
	do
		n = sendmsg(sock, &mh, MSG_NOSIGNAL);
	while (n < 0 && errno == EINTR);
	if (n < 0)
		return -errno;
	return (size_t)n == sizeof(*m) + iov[1].iov_len ? 0 : -EMSGSIZE;
}

/* Receives one record; *len becomes the payload size without the header. On success a descriptor
   in *fd belongs to the caller, and -1 means none came. */
int zfsRecv(int sock, ZfsMsg *m, void *buf, size_t cap, size_t *len,
	    int *fd)
{
	union {
		struct cmsghdr h;
		char buf[CMSG_SPACE(sizeof(int))];
	} ctl;
	struct iovec iov[2] = {
		{ .iov_base = m, .iov_len = sizeof(*m) },
		{ .iov_base = buf, .iov_len = buf ? cap : 0 },
	};
	struct msghdr mh = {
		.msg_iov = iov, .msg_iovlen = 2,
		.msg_control = ctl.buf, .msg_controllen = sizeof(ctl.buf),
	};
	struct cmsghdr *c;
	ssize_t n;

	if (fd)
		*fd = -1;
	if (len)
		*len = 0;
	do
		n = recvmsg(sock, &mh, MSG_CMSG_CLOEXEC);
	while (n < 0 && errno == EINTR);
	if (n < 0)
		return -errno;
	/* zfsSend puts at least a header in each record, so zero bytes mean that the peer closed. */
	if (n == 0)
		return -ECONNRESET;

	/* Received descriptors are already open in this process: the first goes to a caller that asked
	   for one, the others must be closed or they leak. */
	for (c = CMSG_FIRSTHDR(&mh); c; c = CMSG_NXTHDR(&mh, c)) {
		int got;

		if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
			continue;
		memcpy(&got, CMSG_DATA(c), sizeof(int));
		if (fd && *fd < 0)
			*fd = got;
		else
			close(got);
	}
	/* A short or cut record is refused whole, and its descriptor is closed so that the caller owns
	   nothing after an error. */
	if ((size_t)n < sizeof(*m) || (mh.msg_flags & MSG_TRUNC)) {
		if (fd && *fd >= 0) {
			close(*fd);
			*fd = -1;
		}
		return -EBADMSG;
	}
	if (len)
		*len = (size_t)n - sizeof(*m);
	return 0;
}

const char *zfsSocketPath(void)
{
	const char *p = getenv(ZFS_SOCKET_ENV);

	return p && *p ? p : ZFS_SOCKET_DEFAULT;
}

int zfsAddress(const char *path, struct sockaddr_un *sa)
{
	memset(sa, 0, sizeof(*sa));
	sa->sun_family = AF_UNIX;
	/* The terminating zero must fit too: a 108-byte sun_path takes at most 107 characters. */
	if (strlen(path) >= sizeof(sa->sun_path))
		return -ENAMETOOLONG;
	strcpy(sa->sun_path, path);
	return 0;
}

int zfsConnect(const char *path)
{
	struct sockaddr_un sa;
	int s, err;

	err = zfsAddress(path, &sa);
	if (err)
		return err;
	s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
	if (s < 0)
		return -errno;
	if (connect(s, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
		/* Saved first, because close may overwrite errno. */
		err = -errno;
		close(s);
		return err;
	}
	return s;
}
