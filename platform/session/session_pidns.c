/*
 * The session's own PID namespace: every program the supervisor starts
 * (the simulator, the modules, their jobs, the shells that enter it) lives
 * in it, and its first process lives only as long as the supervisor. When
 * that process ends the kernel kills everything else in the namespace, so
 * nothing the session started outlives it, however the supervisor ends (a
 * stop, a hang-up, SIGKILL, a crash), and a kill(-1) inside reaches only
 * the session's own processes.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session.h"

/* The namespace's first process. ALIVE ends with the supervisor (only it
 * holds the other end): then this process kills whatever is left in the
 * namespace, removes what the supervisor could not (a killed one), and
 * ends, which ends the namespace. It keeps the locks of the state
 * directory and of the scratch mount point until then, so no other session
 * takes them for a dead one's meanwhile. */
static void __attribute__((noreturn)) ns_init(struct session *s, int alive, int mounted)
{
	struct pollfd p = { .fd = alive, .events = POLLIN };
	sigset_t none;
	char rc;
	int fd;

	/* the namespace's own /proc, in the session's mount namespace: a
	 * program there finds itself under its own pid (the sanitizers'
	 * /proc/self/task, say); only a process of the namespace can mount it */
	rc = mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, NULL) < 0 ? 1 : 0;
	if (write(mounted, &rc, 1) != 1 || rc)
		_exit(1);

	/* orphans of the namespace come to it; reaped by the kernel */
	signal(SIGCHLD, SIG_IGN);
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, NULL);
	for (fd = 0; fd < 1024; fd++)
		if (fd != alive && fd != s->state_fd && fd != s->states_fd &&
		    fd != s->root_lock_fd && fd != mounted)
			close(fd);
	while (poll(&p, 1, -1) < 0 && errno == EINTR) {
	}
	/* from the first process of a PID namespace: all of it but itself */
	kill(-1, SIGKILL);
	session_release_names(s);
	_exit(0);
}

/* Starts the first process of the PID namespace the supervisor has
 * entered (unshare(CLONE_NEWPID): its next child is that process). */
int session_start_pid_namespace(struct session *s)
{
	int alive[2], mounted[2] = { -1, -1 }, ns;
	struct stat st;
	char rc = 1;

	/* the write end stays with the supervisor alone: its descriptors are
	 * closed in every program it starts */
	if (pipe2(alive, O_CLOEXEC) < 0)
		goto fail;
	if (pipe2(mounted, O_CLOEXEC) < 0) {
		close(alive[0]);
		close(alive[1]);
		goto fail;
	}
	/* the namespace its next child enters, to tell its processes in the
	 * caller's /proc (what holds it at the end of a stop); there only once
	 * that child is, and read through the caller's /proc, which the
	 * child's own then covers */
	ns = open("/proc/self/ns", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	s->init = fork();
	if (s->init == 0) {
		close(alive[1]);
		close(mounted[0]);
		ns_init(s, alive[0], mounted[1]);
	}
	close(alive[0]);
	close(mounted[1]);
	s->alive_fd = alive[1];
	if (ns >= 0 && s->init > 0 && fstatat(ns, "pid_for_children", &st, 0) == 0) {
		s->pidns_dev = st.st_dev;
		s->pidns_ino = st.st_ino;
	}
	if (ns >= 0)
		close(ns);
	if (s->init < 0) {
		s->init = 0;
		goto fail;
	}
	if (read(mounted[0], &rc, 1) != 1 || rc) {
		errno = rc ? EPERM : EIO;
		goto fail;
	}
	close(mounted[0]);
	return 0;
fail:
	say("cannot start its PID namespace (%s)", strerror(errno));
	if (mounted[0] >= 0)
		close(mounted[0]);
	session_end_pid_namespace(s);
	/* before anything else started: it is ending (or never ran) */
	if (s->init > 0)
		waitpid(s->init, NULL, 0);
	s->init = 0;
	session_leave_pid_namespace(s);
	return -1;
}

/* Ends the namespace's first process, and with it whatever is still in the
 * namespace: the loop waits for its end (it comes once every process of
 * the namespace is gone and reaped, its ports free), then
 * session_left_pid_namespace follows. */
void session_end_pid_namespace(struct session *s)
{
	if (s->alive_fd >= 0)
		close(s->alive_fd);
	s->alive_fd = -1;
}

/* After the first process ended: the host's /proc again, for what runs at
 * the exit (a sanitizer's leak check), and the caller's PID namespace. */
void session_left_pid_namespace(struct session *s)
{
	if (s->init > 0)
		umount2("/proc", MNT_DETACH);
	s->init = 0;
	session_leave_pid_namespace(s);
}

/* Children from now on are the caller's again: a helper that checks it is
 * its parent's child (the leak checker's) would find no parent from the
 * session's namespace. */
void session_leave_pid_namespace(struct session *s)
{
	if (s->host_pidns >= 0) {
		setns(s->host_pidns, CLONE_NEWPID);
		close(s->host_pidns);
	}
	s->host_pidns = -1;
}
