/*
 * Whether the session's user can run the module programs. They run from
 * the build tree bound at a path every user may traverse, so what counts is
 * the build directory, each directory below it down to the program, and the
 * program itself, as that user sees them (modes, ACLs, the file system's
 * own rules): a child that has become that user looks, as the programs'
 * exec will. (The binding drops a noexec of the tree's mount: that one does
 * not count.)
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session.h"

/* The elements of M's path the user must pass, one by one: the build
 * directory ("."), each directory below it, the program. The Nth (from 1)
 * into BUF. */
static const char *element(const struct session_module *m, int n, char *buf, size_t size)
{
	const char *c = m->path;

	if (n == 1)
		return ".";
	while (--n > 1 && (c = strchr(c, '/')))
		c++;
	if (!c)
		return NULL;
	c = strchr(c, '/');
	snprintf(buf, size, "%.*s", c ? (int)(c - m->path) : (int)strlen(m->path), m->path);
	return buf;
}

/* In the child, as the session's user: for each built module the first
 * element of its path the user cannot pass (0: none) to OUT. */
static void __attribute__((noreturn)) look_as_user(struct session *s, int out)
{
	unsigned char first[SESSION_MODULES] = { 0 };
	char buf[PATH_MAX];
	const char *e;
	int i, n, tree = open(s->build, O_PATH | O_DIRECTORY | O_CLOEXEC);

	if (tree < 0 || setgroups(0, NULL) < 0 || setresgid(s->uid, s->uid, s->uid) < 0 ||
	    setresuid(s->uid, s->uid, s->uid) < 0)
		_exit(1);
	for (i = 0; i < SESSION_MODULES; i++)
		for (n = 1; s->mods[i].built && !first[i] &&
			    (e = element(&s->mods[i], n, buf, sizeof(buf)));
		     n++)
			if (faccessat(tree, e, X_OK, AT_EACCESS) < 0)
				first[i] = (unsigned char)n;
	_exit(write(out, first, sizeof(first)) == sizeof(first) ? 0 : 1);
}

/* -1 (said: nothing was started) when the user cannot run a module program
 * the tree has. */
int session_check_runnable(struct session *s)
{
	unsigned char first[SESSION_MODULES];
	char buf[PATH_MAX], path[PATH_MAX * 2];
	int fds[2], status, i;
	ssize_t n = -1;
	pid_t pid;

	if (pipe2(fds, O_CLOEXEC) < 0)
		goto fail;
	pid = fork();
	if (pid == 0)
		look_as_user(s, fds[1]);
	close(fds[1]);
	if (pid > 0) {
		/* a few system calls of its own: nothing it could wait on */
		while ((n = read(fds[0], first, sizeof(first))) < 0 && errno == EINTR) {
		}
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	}
	close(fds[0]);
	if (n != (ssize_t)sizeof(first))
		goto fail;
	for (i = 0; i < SESSION_MODULES; i++) {
		const struct session_module *m = &s->mods[i];
		const char *e;
		struct stat st;

		if (!first[i])
			continue;
		e = element(m, first[i], buf, sizeof(buf));
		snprintf(path, sizeof(path), "%s/%s", s->build, e);
		if (stat(path, &st) < 0)
			st.st_mode = 0;
		if (!strcmp(e, m->path))
			say("%s is in this tree but cannot be run by the session's user (it cannot "
			    "execute it, mode %04o); nothing was started",
			    m->name, (unsigned)(st.st_mode & 07777));
		else
			say("%s is in this tree but cannot be run by the session's user (it cannot "
			    "search %s, mode %04o); nothing was started",
			    m->name, first[i] == 1 ? "the build directory" : e,
			    (unsigned)(st.st_mode & 07777));
		return -1;
	}
	return 0;
fail:
	say("cannot check that the session's user can run the module programs (%s); nothing was "
	    "started",
	    strerror(errno ? errno : EIO));
	return -1;
}
