/*
 * What the host sees of a session: its state directory in the build tree
 * (BUILD_DIR/camera-sessions/NAME, locked for the session's life) and the
 * mount point of its scratch file system (/run/zoq-camera/NAME.XXXXXX, with
 * a file "lock" locked for the session's life). Names come from the
 * supervisor's pid, which is unique only within one PID namespace: a name a
 * live session of another namespace holds is not taken, and the mount point
 * is unique on the host. What a dead session left (a kill of its whole
 * process group) is removed by the next start, but only what it can prove
 * dead by its lock: removing a mount point in another session's namespace
 * would unmount its scratch file system there.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session.h"

#define RUNS "/run/zoq-camera"

/* Removes the state directory NAME below DIRFD unless a live session holds
 * its lock. */
static void remove_if_dead(int dirfd, const char *name)
{
	int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);

	if (fd < 0)
		return;
	if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
		unlinkat(fd, "info", 0);
		unlinkat(fd, "info.new", 0);
		unlinkat(dirfd, name, AT_REMOVEDIR);
	}
	close(fd);
}

/* REMOVE_IF_DEAD for every entry of DIR. */
static void remove_dead(const char *dir, void (*remove_if_dead)(int dirfd, const char *name))
{
	DIR *d = opendir(dir);
	struct dirent *e;

	if (!d)
		return;
	while ((e = readdir(d)))
		if (e->d_name[0] != '.')
			remove_if_dead(dirfd(d), e->d_name);
	closedir(d);
}

/* Makes and locks the state directory PARENT/NAME; 1 when a live session
 * holds that name. */
static int claim(struct session *s, const char *parent, const char *name)
{
	snprintf(s->state, sizeof(s->state), "%s/%s", parent, name);
	if (mkdir(s->state, 0755) < 0 && errno != EEXIST)
		return -1;
	s->state_fd = open(s->state, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
	if (s->state_fd < 0)
		return -1;
	if (flock(s->state_fd, LOCK_EX | LOCK_NB) == 0)
		return 0;
	close(s->state_fd);
	s->state_fd = -1;
	return errno == EWOULDBLOCK ? 1 : -1;
}

/* The state directory, written through a descriptor opened before the
 * overlays (which may hide the build tree: one under /tmp, say). */
static int state_dir(struct session *s)
{
	char dir[PATH_MAX + 32], name[32];
	int i, rc;

	if (strlen(s->build) > PATH_MAX - 32) {
		say("the build directory's path is too long");
		return -1;
	}
	snprintf(dir, sizeof(dir), "%s/camera-sessions", s->build);
	snprintf(s->state, sizeof(s->state), "%s", dir);
	if (mkdir(dir, 0755) < 0 && errno != EEXIST)
		goto fail;
	/* removed through it at the end: the namespace's first process,
	 * which removes it after a killed supervisor, sees the session's
	 * private directories at that path (a build tree under /tmp) */
	s->states_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (s->states_fd < 0)
		goto fail;
	remove_dead(dir, remove_if_dead);
	snprintf(name, sizeof(name), "%d", (int)s->self);
	/* a session of another PID namespace with the same pid holds it */
	for (i = 2; (rc = claim(s, dir, name)) == 1 && i < 100; i++)
		snprintf(name, sizeof(name), "%d-%d", (int)s->self, i);
	if (rc == 0) {
		snprintf(s->name, sizeof(s->name), "%s", name);
		return 0;
	}
	if (rc == 1)
		errno = EEXIST;
fail:
	say("cannot make the state directory %s: %s", s->state, strerror(errno));
	return -1;
}

/* Removes the mount point NAME below DIRFD when its lock says that the
 * session that made it is dead; one without a lock (a session of an older
 * build, or one not yet locked) cannot tell and stays. */
static void remove_scratch_if_dead(int dirfd, const char *name)
{
	int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
	int lock;

	if (fd < 0)
		return;
	lock = openat(fd, "lock", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0) {
		unlinkat(fd, "lock", 0);
		unlinkat(dirfd, name, AT_REMOVEDIR);
	}
	if (lock >= 0)
		close(lock);
	close(fd);
}

/* The mount point's lock, locked before it has its name: a start that
 * finds "lock" finds it held while the session lives. */
static int lock_scratch(struct session *s)
{
	char path[sizeof(s->root) + 16], final[sizeof(s->root) + 16];
	int fd;

	snprintf(path, sizeof(path), "%s/lock.new", s->root);
	snprintf(final, sizeof(final), "%s/lock", s->root);
	fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0)
		return -1;
	if (flock(fd, LOCK_EX | LOCK_NB) < 0 || rename(path, final) < 0) {
		close(fd);
		unlink(path);
		return -1;
	}
	s->root_lock_fd = fd;
	return 0;
}

/* The mount point of the scratch file system: in no directory the session
 * lays an overlay over. */
static int scratch_dir(struct session *s)
{
	int tries;

	snprintf(s->runs, sizeof(s->runs), RUNS);
	remove_dead(s->runs, remove_scratch_if_dead);
	/* another session's end may remove the parent between the two steps */
	for (tries = 0; tries < 3; tries++) {
		snprintf(s->root, sizeof(s->root), "%s/%s.XXXXXX", s->runs, s->name);
		if (mkdir(s->runs, 0755) < 0 && errno != EEXIST)
			break;
		if (mkdtemp(s->root)) {
			chmod(s->root, 0755);
			if (lock_scratch(s) == 0)
				return 0;
			rmdir(s->root);
			break;
		}
		if (errno != ENOENT)
			break;
	}
	s->root[0] = '\0';
	say("cannot make the session's scratch mount point in %s: %s", s->runs, strerror(errno));
	return -1;
}

int session_claim_names(struct session *s)
{
	if (state_dir(s) < 0)
		return -1;
	if (scratch_dir(s) < 0) {
		session_release_names(s);
		return -1;
	}
	return 0;
}

/* Whether NAME below DIRFD still is what FD has open. Both the
 * namespace's first process and the supervisor remove the session's names
 * (whichever ends last); once the first has, the name may be another
 * session's (one of another PID namespace with the same pid), which no
 * removal of this one's may take. */
static bool still_ours(int dirfd, const char *name, int fd)
{
	struct stat mine, now;

	return fstat(fd, &mine) == 0 && fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
	       mine.st_dev == now.st_dev && mine.st_ino == now.st_ino;
}

/* Removes the state directory and the scratch mount point (once nothing is
 * mounted there), each only while its name is still the one this session
 * locked; what another session of the host uses stays. */
void session_release_names(struct session *s)
{
	if (s->state_fd >= 0) {
		unlinkat(s->state_fd, "info", 0);
		unlinkat(s->state_fd, "info.new", 0);
		if (still_ours(s->states_fd, s->name, s->state_fd))
			unlinkat(s->states_fd, s->name, AT_REMOVEDIR);
		close(s->state_fd);
		s->state_fd = -1;
	}
	if (s->states_fd >= 0)
		close(s->states_fd);
	s->states_fd = -1;
	if (s->root[0]) {
		char lock[sizeof(s->root) + 8];

		umount2(s->root, MNT_DETACH);
		snprintf(lock, sizeof(lock), "%s/lock", s->root);
		/* its lock file, in the directory it made */
		if (s->root_lock_fd >= 0 && still_ours(AT_FDCWD, lock, s->root_lock_fd)) {
			unlink(lock);
			rmdir(s->root);
		}
	}
	if (s->root_lock_fd >= 0)
		close(s->root_lock_fd);
	s->root_lock_fd = -1;
	/* fails while another session has its mount point there */
	rmdir(s->runs);
}

void session_write_state(struct session *s)
{
	FILE *f;
	int fd, i;

	fd = openat(s->state_fd, "info.new", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0 || !(f = fdopen(fd, "w"))) {
		say("cannot write the state file: %s", strerror(errno));
		if (fd >= 0)
			close(fd);
		return;
	}
	fprintf(f, "pid=%d\ninit=%d\nuid=%u\nroot=%s\n", (int)s->self, (int)s->init, s->uid,
		s->root);
	for (i = 0; i < s->nenv; i++)
		fprintf(f, "env=%s\n", s->env[i]);
	if (fclose(f) == 0)
		renameat(s->state_fd, "info.new", s->state_fd, "info");
}
