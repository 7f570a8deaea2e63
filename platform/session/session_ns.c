/*
 * The session's own namespaces, entered before it makes anything: every
 * mount it lays and every queue limit it sets stays there, whatever the
 * caller's namespaces are. Nothing here compares namespaces: a check that
 * cannot read what it compares has nothing to say.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "session.h"

/* the queue depth the modules create (the host's default is 10) */
#define MQ_DEPTH "256"

static int write_sysctl(const char *path, const char *value)
{
	int fd = open(path, O_WRONLY | O_CLOEXEC);
	ssize_t n;

	if (fd < 0)
		return -1;
	n = write(fd, value, strlen(value));
	close(fd);
	return n == (ssize_t)strlen(value) ? 0 : -1;
}

int session_enter_namespaces(void)
{
	/* its PID namespace holds every program it starts (session_pidns.c) */
	if (unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWPID) < 0) {
		say("cannot enter mount, IPC and PID namespaces of its own (%s); nothing was "
		    "changed",
		    strerror(errno));
		return -1;
	}

	/* a copy of a shared mount would still pass mounts to the host */
	if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) < 0) {
		say("cannot make its mounts private (%s); nothing was changed", strerror(errno));
		return -1;
	}
	/* the limits of the session's IPC namespace, not the host's */
	if (write_sysctl("/proc/sys/fs/mqueue/msg_max", MQ_DEPTH) < 0) {
		say("cannot raise the queue depth to %s (%s)", MQ_DEPTH, strerror(errno));
		return -1;
	}
	if (write_sysctl("/proc/sys/fs/mqueue/queues_max", MQ_DEPTH) < 0) {
		say("cannot raise the number of queues to %s (%s)", MQ_DEPTH, strerror(errno));
		return -1;
	}
	return 0;
}

/* 0 when PORT can be listened on; a second session would find it taken.
 * Where it cannot be told (no socket, another failure) the answer is no. */
static int port_free(unsigned port)
{
	struct sockaddr_in a = { .sin_family = AF_INET, .sin_port = htons(port),
				 .sin_addr.s_addr = htonl(INADDR_ANY) };
	int one = 1, rc = 0, fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

	if (fd < 0) {
		say("cannot check port %u (%s); nothing was started", port, strerror(errno));
		return -1;
	}
	/* as the servers bind: a closing connection of an earlier run is no
	 * listener */
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	if (bind(fd, (struct sockaddr *)&a, sizeof(a)) < 0) {
		if (errno == EADDRINUSE)
			say("port %u is in use (does another camera session run on this host?); "
			    "nothing was started",
			    port);
		else
			say("cannot check port %u (%s); nothing was started", port, strerror(errno));
		rc = -1;
	}
	close(fd);
	return rc;
}

/* The pid of the session that holds A (0: it cannot be told at once). The
 * connect never waits: a local connection is made at once while the
 * holder's backlog has room, which it has, since the holder takes and drops
 * such connections from its loop; a holder that does not take them is not
 * named. */
static pid_t holder(const struct sockaddr_un *a, socklen_t len)
{
	struct ucred peer = { 0 };
	socklen_t plen = sizeof(peer);
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	pid_t pid = 0;

	if (fd < 0)
		return 0;
	if (connect(fd, (const struct sockaddr *)a, len) == 0 &&
	    getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &plen) == 0 && peer.pid > 0)
		pid = peer.pid;
	close(fd);
	return pid;
}

/* The session's mark in its network namespace, held for its whole life:
 * an abstract socket lives per network namespace and goes with the last
 * descriptor, so a second session refuses even when both start at the same
 * moment, and a killed one leaves nothing that blocks the next. */
static int claim_network_namespace(struct session *s)
{
	static const char name[] = "\0zoq-camera-session";
	struct sockaddr_un a = { .sun_family = AF_UNIX };
	socklen_t len = offsetof(struct sockaddr_un, sun_path) + sizeof(name) - 1;
	int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	pid_t pid;

	memcpy(a.sun_path, name, sizeof(name) - 1);
	if (fd < 0) {
		say("cannot check for another session (%s); nothing was started", strerror(errno));
		return -1;
	}
	/* the loop takes the connections of starts that refuse */
	if (bind(fd, (struct sockaddr *)&a, len) == 0 && listen(fd, 16) == 0) {
		s->probe_fd = fd;	/* kept open until the supervisor ends */
		return 0;
	}
	if (errno != EADDRINUSE) {
		say("cannot check for another session (%s); nothing was started", strerror(errno));
		close(fd);
		return -1;
	}
	close(fd);
	pid = holder(&a, len);
	if (pid > 0)
		say("another camera session (pid %d) runs in this network namespace; nothing was "
		    "started",
		    (int)pid);
	else
		say("another camera session runs in this network namespace; nothing was started");
	return -1;
}

int session_ports_free(struct session *s)
{
	/* the HTTP image server's and the vision runtime's websocket */
	static const unsigned ports[] = { 8080, 8082 };
	size_t i;

	if (claim_network_namespace(s) < 0)
		return -1;
	for (i = 0; i < sizeof(ports) / sizeof(ports[0]); i++)
		if (port_free(ports[i]) < 0)
			return -1;
	return 0;
}
