/*
 * Trees handed to the session's user: the sample vision program copied into
 * its /mnt/user/VP, and /mnt/user given to it, as `cp -r` and `chown -R`
 * would (modes as the source's, less the umask), done here so that the
 * set-up waits on no other program. Symbolic links are copied and changed
 * as links, never followed.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session.h"

/* deeper trees are not the camera's */
#define DEPTH 32

static int copy_file(int from_dir, int to_dir, const char *name, const struct stat *st, uid_t uid)
{
	char buf[65536];
	int in = openat(from_dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	int out = -1, rc = -1;
	ssize_t n;

	if (in < 0)
		return -1;
	out = openat(to_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
		     st->st_mode & 0777);
	if (out < 0)
		goto out;
	while ((n = read(in, buf, sizeof(buf))) > 0)
		if (write(out, buf, (size_t)n) != n)
			goto out;
	if (n == 0 && fchown(out, uid, uid) == 0)
		rc = 0;
out:
	if (out >= 0)
		close(out);
	close(in);
	return rc;
}

static int copy_link(int from_dir, int to_dir, const char *name, uid_t uid)
{
	char target[PATH_MAX];
	ssize_t n = readlinkat(from_dir, name, target, sizeof(target) - 1);

	if (n < 0)
		return -1;
	target[n] = '\0';
	if (symlinkat(target, to_dir, name) < 0)
		return -1;
	return fchownat(to_dir, name, uid, uid, AT_SYMLINK_NOFOLLOW);
}

/* FN for every entry of the directory DIR (its status not followed), at
 * DEPTH below the top; stops at the first that fails. */
static int each_entry(int dir, int depth,
		      int (*fn)(int dir, const char *name, const struct stat *st, uid_t uid,
				int depth, void *ctx),
		      uid_t uid, void *ctx)
{
	DIR *d;
	struct dirent *e;
	int rc = 0;

	if (depth > DEPTH) {
		errno = ELOOP;
		return -1;
	}
	d = fdopendir(dup(dir));
	if (!d)
		return -1;
	while (rc == 0 && (e = readdir(d))) {
		struct stat st;

		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
			continue;
		rc = fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) < 0 ?
			     -1 :
			     fn(dir, e->d_name, &st, uid, depth, ctx);
	}
	closedir(d);
	return rc;
}

static int open_dir(int dir, const char *name)
{
	return openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

/* NAME of the directory FROM into the directory *TO. */
static int copy_entry(int from, const char *name, const struct stat *st, uid_t uid, int depth,
		      void *to_dir)
{
	int to = *(int *)to_dir, sub_from, sub_to, rc = -1;

	if (S_ISLNK(st->st_mode))
		return copy_link(from, to, name, uid);
	if (S_ISREG(st->st_mode))
		return copy_file(from, to, name, st, uid);
	if (!S_ISDIR(st->st_mode))
		return 0;
	if (mkdirat(to, name, st->st_mode & 0777) < 0 && errno != EEXIST)
		return -1;
	sub_from = open_dir(from, name);
	sub_to = open_dir(to, name);
	if (sub_from >= 0 && sub_to >= 0 && fchown(sub_to, uid, uid) == 0)
		rc = each_entry(sub_from, depth + 1, copy_entry, uid, &sub_to);
	if (sub_from >= 0)
		close(sub_from);
	if (sub_to >= 0)
		close(sub_to);
	return rc;
}

int session_copy_tree(const char *src, const char *dst, uid_t uid)
{
	int from = open(src, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int to = open(dst, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
	int rc = -1;

	if (from >= 0 && to >= 0)
		rc = each_entry(from, 0, copy_entry, uid, &to);
	if (from >= 0)
		close(from);
	if (to >= 0)
		close(to);
	return rc;
}

/* NAME of the directory DIR, and everything below it, to UID. */
static int chown_entry(int dir, const char *name, const struct stat *st, uid_t uid, int depth,
		       void *unused)
{
	int sub, rc = -1;

	(void)unused;
	if (!S_ISDIR(st->st_mode))
		return fchownat(dir, name, uid, uid, AT_SYMLINK_NOFOLLOW);
	sub = open_dir(dir, name);
	if (sub < 0)
		return -1;
	if (fchown(sub, uid, uid) == 0)
		rc = each_entry(sub, depth + 1, chown_entry, uid, NULL);
	close(sub);
	return rc;
}

int session_chown_tree(const char *path, uid_t uid)
{
	struct stat st;
	int fd, rc = -1;

	if (lstat(path, &st) < 0)
		return -1;
	if (!S_ISDIR(st.st_mode))
		return lchown(path, uid, uid);
	fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0)
		return -1;
	if (fchown(fd, uid, uid) == 0)
		rc = each_entry(fd, 0, chown_entry, uid, NULL);
	close(fd);
	return rc;
}
