/*
 * The session's child processes: programs started as the session's user
 * and short commands, each with its output in pipes the loop reads, and
 * what a wait status says. Nothing here waits for a child.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session.h"
#include "session_test_hook.h"

/* test hook only, see session_test_hook.h */
void (*session_start_hook)(pid_t child);

/* A child starts with the signals a program expects: none blocked, none
 * ignored (the session blocks those it reads from its signal descriptor).
 * Called once it has left the supervisor's process group: a Ctrl-C that
 * reached it before, pending while blocked, is the supervisor's to act on
 * and is dropped (ignoring a signal discards it). A SIGTERM pending is the
 * supervisor's own, sent as soon as it started the child (a stop at that
 * moment): it stays. */
static void child_signals(void)
{
	sigset_t none;
	int sig;

	for (sig = 1; sig < NSIG; sig++) {
		if (sig != SIGTERM)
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

/* A pipe for a program's output, its reading end to ST (read by the loop);
 * the writing end, or -1. */
static int output_pipe(struct session_stream *st, int to, char *last_error)
{
	int fds[2];

	if (pipe2(fds, O_CLOEXEC) < 0)
		return -1;
	session_stream_open(st, fds[0], to, last_error);
	return fds[1];
}

/* Starts PROG as the session's user, its standard output and error into OUT
 * and ERR (streams the loop reads); its pid, or -1. */
pid_t session_spawn_user(struct session *s, const char *prog, char *const argv[],
			 const char *notify, const char *runtime, struct session_stream *out,
			 struct session_stream *err)
{
	char reuid[32], regid[32], notify_env[PATH_MAX + 16], runtime_env[PATH_MAX + 32];
	char *args[24], *env[SESSION_ENV + 3];
	int n = 0, e, out_fd, err_fd, saved;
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

	out_fd = output_pipe(out, 1, NULL);
	err_fd = output_pipe(err, 2, NULL);
	if (out_fd < 0 || err_fd < 0) {
		pid = -1;
		goto out;
	}
	pid = fork();
	if (pid == 0) {
		/* in a session of its own so that a terminal's Ctrl-C reaches
		 * only the supervisor */
		if (setsid() < 0)
			_exit(127);
		child_signals();
		/* the user's terminal is the supervisor's alone */
		if (replace_stdin() < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
			_exit(127);
		close_others();
		/* from / as a service is */
		if (chdir("/") < 0)
			_exit(127);
		execve("/usr/bin/setpriv", args, env);
		fprintf(stderr, "camera: cannot start %s: %s\n", prog, strerror(errno));
		_exit(127);
	}
out:
	saved = errno;
	if (out_fd >= 0)
		close(out_fd);
	if (err_fd >= 0)
		close(err_fd);
	if (pid < 0) {
		session_stream_close(out);
		session_stream_close(err);
	}
	errno = saved;
	return pid;
}

/* Starts ARGV (a command on the path) as root, its standard output (and its
 * standard error WITH_ERRORS, else /dev/null) into a pipe whose reading end
 * (non-blocking) goes to *OUT. Its pid, or -1. */
pid_t session_start_command(char *const argv[], int *out, bool with_errors)
{
	int fds[2] = { -1, -1 };
	pid_t pid;

	if (pipe2(fds, O_CLOEXEC) < 0)
		return -1;
	pid = fork();
	if (pid < 0) {
		close(fds[0]);
		close(fds[1]);
		return -1;
	}
	if (pid == 0) {
		int devnull = open("/dev/null", O_RDWR);

		if (session_start_hook)
			session_start_hook(0);
		/* its own process group: a Ctrl-C is the supervisor's to act on;
		 * a cancel reaches what it starts even if the supervisor has not
		 * made the group yet */
		setpgid(0, 0);
		child_signals();
		dup2(devnull, 0);
		dup2(fds[1], 1);
		dup2(with_errors ? fds[1] : devnull, 2);
		close_others();
		execvp(argv[0], argv);
		_exit(127);
	}
	if (session_start_hook)
		session_start_hook(pid);
	/* here too: the group is there from now on, for a cancel at once */
	setpgid(pid, pid);
	close(fds[1]);
	fcntl(fds[0], F_SETFL, O_NONBLOCK);
	*out = fds[0];
	return pid;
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
