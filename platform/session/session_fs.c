/*
 * The session's file system: private writable views of every place an
 * unprivileged process could write, the camera's files and programs where
 * the camera has them, and the simulated driver preloaded for every
 * program. Runs only inside the session's own mount namespace.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "session.h"

/* every place an unprivileged process could write on the host */
static const char *const private_dirs[] = { "/etc", "/mnt", "/tmp", "/var/tmp", "/dev/shm",
					    "/run/lock" };

/* the programs where the camera has them */
static const char *const programs[] = {
	"platform/fpga/sim/zoq_fpga_sim", "platform/fpga/ctl/zoq_fpga_ctl",
	"modules/mbr/zoq_ipsm_mbr",	  "modules/sys/zoq_ipsm_sys",
	"modules/ipm/zoq_ipsm_ipm",	  "modules/httpdb/zoq_ipsm_httpdb",
	"modules/jobs/zoq_ipsm_jobs",	  "modules/plog/zoq_ipsm_plog",
	"platform/configtool/zoq_ws_client",
};

/* an acquisition configuration for the simulator's 640 x 480 images
 * (version 100), as the manager stores the block the master writes */
static const unsigned char acq_config[] = { 0x64, 0, 1, 0, 0x80, 2, 0xe0, 1, 0, 0, 0,
					    0,	  0, 0, 0x80, 2, 0xe0, 1, 0, 0, 0, 0 };

static char failed_step[SESSION_LINE];

/* Records the failing step; always -1. */
static int fail(const char *fmt, ...)
{
	int e = errno;
	va_list ap;
	size_t n;

	va_start(ap, fmt);
	vsnprintf(failed_step, sizeof(failed_step), fmt, ap);
	va_end(ap);
	n = strlen(failed_step);
	snprintf(failed_step + n, sizeof(failed_step) - n, ": %s", strerror(e));
	return -1;
}

static int do_mount(struct session *s, const char *src, const char *target, const char *type,
		    unsigned long flags, const char *data)
{
	if (s->nmounts == SESSION_MOUNTS) {
		errno = ENOSPC;
		return fail("mount %s", target);
	}
	if (mount(src, target, type, flags, data) < 0)
		return fail("mount %s on %s", type ? type : src, target);
	s->mounts[s->nmounts++] = strdup(target);
	return 0;
}

static int bind_ro(struct session *s, const char *src, const char *target)
{
	if (mkdir(target, 0755) < 0)
		return fail("mkdir %s", target);
	if (do_mount(s, src, target, NULL, MS_BIND, NULL) < 0)
		return -1;
	if (mount(NULL, target, NULL, MS_REMOUNT | MS_BIND | MS_RDONLY, NULL) < 0)
		return fail("read-only %s", target);
	return 0;
}

/* DIR gets a private writable view: the host's content below, the
 * session's changes in the scratch file system; OWNER (when not -1) takes
 * over its top directory. */
static int private_dir(struct session *s, const char *dir, uid_t owner)
{
	char name[PATH_MAX], up[PATH_MAX * 2], work[PATH_MAX * 2], opts[PATH_MAX * 5];
	struct stat st;
	char *c;

	if (lstat(dir, &st) < 0 || !S_ISDIR(st.st_mode))
		return 0;
	snprintf(name, sizeof(name), "%s", dir);
	for (c = name; *c; c++)
		if (*c == '/')
			*c = '_';
	snprintf(up, sizeof(up), "%s/up%s", s->root, name);
	snprintf(work, sizeof(work), "%s/work%s", s->root, name);
	if (mkdir(up, 0755) < 0 || mkdir(work, 0755) < 0)
		return fail("mkdir %s", up);
	if (chmod(up, st.st_mode & 07777) < 0 ||
	    chown(up, owner != (uid_t)-1 ? owner : st.st_uid,
		  owner != (uid_t)-1 ? owner : st.st_gid) < 0)
		return fail("owner of %s", up);
	snprintf(opts, sizeof(opts), "lowerdir=%s,upperdir=%s,workdir=%s", dir, up, work);
	return do_mount(s, "overlay", dir, "overlay", 0, opts);
}

/* DIR shows EXTRA's entries beside its own, read-only. */
static int merged_view(struct session *s, const char *dir, const char *extra)
{
	char opts[PATH_MAX * 3];

	snprintf(opts, sizeof(opts), "lowerdir=%s:%s", extra, dir);
	return do_mount(s, "overlay", dir, "overlay", MS_RDONLY, opts);
}

static int append_line(const char *path, const char *line)
{
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
	ssize_t n;

	if (fd < 0)
		return fail("open %s", path);
	n = write(fd, line, strlen(line));
	close(fd);
	if (n != (ssize_t)strlen(line))
		return fail("write %s", path);
	return 0;
}

static int write_file(const char *path, const void *data, size_t len, uid_t uid)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	ssize_t n;

	if (fd < 0)
		return fail("open %s", path);
	n = write(fd, data, len);
	if (n == (ssize_t)len && fchown(fd, uid, uid) == 0) {
		close(fd);
		return 0;
	}
	close(fd);
	return fail("write %s", path);
}

/* The session's user, the vision program and the acquisition configuration. */
static int camera_files(struct session *s)
{
	char line[256], src[PATH_MAX * 2];
	struct stat st;

	snprintf(line, sizeof(line), "camera:x:%u:%u:Z&Q camera session:/mnt/user:/bin/bash\n",
		 s->uid, s->uid);
	if (append_line("/etc/passwd", line) < 0)
		return -1;
	snprintf(line, sizeof(line), "camera:x:%u:\n", s->uid);
	if (append_line("/etc/group", line) < 0)
		return -1;
	if (stat("/etc/vision-version", &st) < 0 || st.st_size == 0) {
		struct utsname u;

		uname(&u);
		snprintf(line, sizeof(line), "%s\n", u.release);
		if (write_file("/etc/vision-version", line, strlen(line), s->uid) < 0)
			return -1;
	}
	if ((mkdir("/mnt/user", 0755) < 0 && errno != EEXIST) ||
	    (mkdir("/mnt/user/jobs", 0755) < 0 && errno != EEXIST) ||
	    (mkdir("/mnt/user/VP", 0755) < 0 && errno != EEXIST))
		return fail("mkdir /mnt/user");
	/* the vision program the manager loads (ZQ_VF_DIR): the sample program */
	snprintf(src, sizeof(src), "%s/src/tests/fixtures/sample-program", s->root);
	if (session_copy_tree(src, "/mnt/user/VP", s->uid) < 0)
		return fail("copy the sample program");
	if (session_chown_tree("/etc/vision-version", s->uid) < 0 ||
	    session_chown_tree("/mnt/user", s->uid) < 0)
		return fail("chown /mnt/user");
	return write_file("/tmp/image-acquisition-config", acq_config, sizeof(acq_config), s->uid);
}

static int program_views(struct session *s)
{
	char bin[PATH_MAX + 8], from[PATH_MAX * 2], to[PATH_MAX * 2];
	const char *tcl_dir = "/usr/lib/tcltk";
	static const char *const tcl_trees[] = { "tcl/packages-plain", "tcl/packages" };
	struct stat st;
	size_t i;

	snprintf(bin, sizeof(bin), "%s/bin", s->root);
	for (i = 0; i < sizeof(programs) / sizeof(programs[0]); i++) {
		const char *base = strrchr(programs[i], '/') + 1;

		snprintf(from, sizeof(from), "%s/%s", s->tree, programs[i]);
		snprintf(to, sizeof(to), "%s/%s", bin, base);
		if (access(from, X_OK) == 0 && symlink(from, to) < 0)
			return fail("symlink %s", to);
	}
	if (merged_view(s, "/usr/local/bin", bin) < 0)
		return -1;

	/* the Tcl packages where tclsh looks by default (a sanitizer build's
	 * plain copies: tclsh is not instrumented) */
	if (stat(tcl_dir, &st) < 0)
		tcl_dir = "/usr/share/tcltk";
	for (i = 0; i < 2; i++) {
		snprintf(from, sizeof(from), "%s/%s", s->tree, tcl_trees[i]);
		if (stat(from, &st) == 0 && S_ISDIR(st.st_mode))
			return merged_view(s, tcl_dir, from);
	}
	return 0;
}

static int setup(struct session *s)
{
	char path[PATH_MAX * 2];
	struct stat st;
	size_t i;

	if (do_mount(s, "tmpfs", s->root, "tmpfs", 0, "size=512m,mode=0755") < 0)
		return -1;
	/* the build and source trees under paths every user may traverse and
	 * no overlay below hides (a tree under /tmp would be) */
	snprintf(s->tree, sizeof(s->tree), "%s/build", s->root);
	snprintf(path, sizeof(path), "%s/src", s->root);
	if (bind_ro(s, s->build, s->tree) < 0 || bind_ro(s, s->top, path) < 0)
		return -1;
	snprintf(path, sizeof(path), "%s/bin", s->root);
	if (mkdir(path, 0755) < 0)
		return fail("mkdir %s", path);

	for (i = 0; i < sizeof(private_dirs) / sizeof(private_dirs[0]); i++)
		if (private_dir(s, private_dirs[i], (uid_t)-1) < 0)
			return -1;
	/* the queues of this IPC namespace, not the host's */
	snprintf(path, sizeof(path), "%s/mqueue", s->root);
	if (mkdir(path, 0755) < 0)
		return fail("mkdir %s", path);
	if (do_mount(s, "mqueue", path, "mqueue", 0, NULL) < 0)
		return -1;
	if (stat("/dev/mqueue", &st) == 0 &&
	    do_mount(s, "mqueue", "/dev/mqueue", "mqueue", 0, NULL) < 0)
		return -1;
	/* no service manager to ask for anything (power-management mode) */
	if (stat("/run/dbus", &st) == 0 &&
	    do_mount(s, "tmpfs", "/run/dbus", "tmpfs", 0, "size=1m,mode=0755") < 0)
		return -1;

	if (camera_files(s) < 0)
		return -1;
	/* job programs, which a person in the session may add */
	if (private_dir(s, "/usr/libexec", s->uid) < 0)
		return -1;
	return program_views(s);
}

int session_setup_fs(struct session *s)
{
	/* overlay mount options cannot carry these characters in a path */
	if (strpbrk(s->build, ",:") || strpbrk(s->top, ",:")) {
		say("the path '%s' or '%s' holds ',' or ':'; overlays cannot name it", s->build,
		    s->top);
		return -1;
	}
	if (setup(s) < 0) {
		say("cannot set up the session's private file system: %s", failed_step);
		return -1;
	}
	return 0;
}

/* The simulated driver for every program started from now on, as
 * /dev/zoq_pcie_drv is there for every program on the camera. */
int session_preload_driver(struct session *s)
{
	char line[PATH_MAX * 2];

	snprintf(line, sizeof(line), "%s/platform/fpga/preload/libzoq_fpga_preload.so\n", s->tree);
	if (append_line("/etc/ld.so.preload", line) < 0) {
		say("cannot preload the simulated driver: %s", failed_step);
		return -1;
	}
	return 0;
}

/* The namespace drops its mounts when it ends; these go at once, so that
 * the mount point can be removed (session_release_names). */
void session_unmount_all(struct session *s)
{
	while (s->nmounts > 0) {
		char *m = s->mounts[--s->nmounts];

		umount2(m, MNT_DETACH);
		free(m);
	}
}
