/*
 * The session's child processes: programs started as the session's user,
 * short commands whose output the session reads, and what a wait status
 * says.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session.h"

/* A child starts with the signals a program expects: none blocked, none
 * ignored (the session blocks those it reads from its signal descriptor).
 * Called once it has left the supervisor's process group: a Ctrl-C that
 * reached it before, pending while blocked, is the supervisor's to act on
 * and is dropped (ignoring a signal discards it). */
static void child_signals(void)
{
	sigset_t none;
	int sig;

	for (sig = 1; sig < NSIG; sig++) {
		signal(sig, SIG_IGN);
		signal(sig, SIG_DFL);
	}
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, NULL);
}

static int replace_stdin(void)
{
	int fd = open("/dev/null", O_RDONLY);

	if (fd < 0)
		return -1;
	if (fd != 0 && (dup2(fd, 0) < 0 || close(fd) < 0))
		return -1;
	return 0;
}

/* Only the standard descriptors pass to a program. */
static void close_others(void)
{
	close_range(3, ~0U, 0);
}

pid_t session_spawn_user(struct session *s, const char *prog, char *const argv[],
			 const char *notify, const char *runtime, int out_fd, int err_fd)
{
	char reuid[32], regid[32], notify_env[PATH_MAX + 16], runtime_env[PATH_MAX + 32];
	char *args[24], *env[SESSION_ENV + 3];
	int n = 0, e;
	pid_t pid;

	snprintf(reuid, sizeof(reuid), "--reuid=%u", s->uid);
	snprintf(regid, sizeof(regid), "--regid=%u", s->uid);
	/* a user of the session's own, no groups, no capabilities, no way to
	 * gain any */
	args[n++] = "setpriv";
	args[n++] = reuid;
	args[n++] = regid;
	args[n++] = "--clear-groups";
	args[n++] = "--inh-caps=-all";
	args[n++] = "--bounding-set=-all";
	args[n++] = "--no-new-privs";
	args[n++] = (char *)prog;
	for (; *argv && n < 23; argv++)
		args[n++] = *argv;
	args[n] = NULL;
	for (e = 0; e < s->nenv; e++)
		env[e] = s->env[e];
	if (notify) {
		snprintf(notify_env, sizeof(notify_env), "NOTIFY_SOCKET=%s", notify);
		env[e++] = notify_env;
	}
	if (runtime) {
		snprintf(runtime_env, sizeof(runtime_env), "RUNTIME_DIRECTORY=%s", runtime);
		env[e++] = runtime_env;
	}
	env[e] = NULL;

	pid = fork();
	if (pid != 0)
		return pid;
	/* in a session of its own so that a terminal's Ctrl-C reaches only
	 * the supervisor */
	if (setsid() < 0)
		_exit(127);
	child_signals();
	/* the user's terminal is the supervisor's alone */
	if (replace_stdin() < 0 || (out_fd >= 0 && dup2(out_fd, 1) < 0) ||
	    (err_fd >= 0 && dup2(err_fd, 2) < 0))
		_exit(127);
	close_others();
	/* from / as a service is */
	if (chdir("/") < 0)
		_exit(127);
	execve("/usr/bin/setpriv", args, env);
	fprintf(stderr, "camera: cannot start %s: %s\n", prog, strerror(errno));
	_exit(127);
}

/* Starts ARGV (a command on the path) as root, its standard output into a
 * pipe whose reading end (non-blocking) goes to *OUT (OUT NULL: the
 * session's standard error). Its pid, or -1. */
pid_t session_start_command(char *const argv[], int *out)
{
	int fds[2] = { -1, -1 };
	pid_t pid;

	if (out && pipe2(fds, O_CLOEXEC) < 0)
		return -1;
	pid = fork();
	if (pid < 0) {
		if (out) {
			close(fds[0]);
			close(fds[1]);
		}
		return -1;
	}
	if (pid == 0) {
		int devnull = open("/dev/null", O_RDWR);

		/* its own process group: a Ctrl-C is the supervisor's to act on */
		setpgid(0, 0);
		child_signals();
		dup2(devnull, 0);
		dup2(out ? fds[1] : 2, 1);
		if (out)
			dup2(devnull, 2);
		close_others();
		execvp(argv[0], argv);
		_exit(127);
	}
	if (out) {
		close(fds[1]);
		fcntl(fds[0], F_SETFL, O_NONBLOCK);
		*out = fds[0];
	}
	return pid;
}

/* Runs ARGV as session_start_command does and waits for it (only for
 * steps outside the loop: the start and the stop), its standard output
 * into OUT, for up to TIMEOUT_MS; its exit status, or -1 when it could not
 * run or took too long. */
int session_run(char *const argv[], char *out, size_t outsz, int timeout_ms)
{
	int fd = -1, status = 0;
	size_t len = 0;
	int64_t deadline = now_us() + (int64_t)timeout_ms * 1000;
	pid_t pid = session_start_command(argv, out ? &fd : NULL);

	if (pid < 0)
		return -1;
	if (out) {
		for (;;) {
			struct pollfd p = { .fd = fd, .events = POLLIN };
			int64_t left = (deadline - now_us()) / 1000;
			ssize_t n;

			if (left <= 0 || poll(&p, 1, (int)left) == 0)
				break;
			n = read(fd, out + len, outsz - 1 - len);
			if (n < 0 && (errno == EINTR || errno == EAGAIN))
				continue;
			if (n <= 0)
				break;
			len += (size_t)n;
			if (len == outsz - 1)
				break;
		}
		out[len] = '\0';
		close(fd);
	}
	/* by the clock: a busy machine makes every wait longer */
	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (now_us() >= deadline) {
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -1;
		}
		usleep(10000);
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Whatever still runs as the session's user (job programs, shells). */
void session_kill_user(struct session *s)
{
	pid_t pid = fork();

	if (pid == 0) {
		if (setgroups(0, NULL) < 0 || setresgid(s->uid, s->uid, s->uid) < 0 ||
		    setresuid(s->uid, s->uid, s->uid) < 0)
			_exit(1);
		kill(-1, SIGKILL);
		_exit(0);
	}
	if (pid > 0)
		waitpid(pid, NULL, 0);
}

const char *session_describe(int status, char *buf, size_t size)
{
	if (WIFSIGNALED(status)) {
		const char *name = sigabbrev_np(WTERMSIG(status));

		if (name)
			snprintf(buf, size, "killed by signal %s", name);
		else
			snprintf(buf, size, "killed by signal %d", WTERMSIG(status));
	} else {
		snprintf(buf, size, "exit status %d", WEXITSTATUS(status));
	}
	return buf;
}

/* A clean end for Restart=on-failure: status 0, or SIGHUP, SIGINT,
 * SIGTERM, SIGPIPE. */
bool session_clean_end(int status)
{
	if (WIFEXITED(status))
		return WEXITSTATUS(status) == 0;
	switch (WTERMSIG(status)) {
	case SIGHUP:
	case SIGINT:
	case SIGTERM:
	case SIGPIPE:
		return true;
	}
	return false;
}
