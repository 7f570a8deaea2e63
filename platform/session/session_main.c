/*
 * zoq_camera_session: runs the camera against the simulated FPGA, in mount,
 * IPC and PID namespaces it enters itself before it makes anything, and
 * under a user of its own without any capability, so that nothing its
 * programs are asked to do (reboot, set the clock, write a file through the
 * file object) reaches the host.
 *
 *   zoq_camera_session BUILD_DIR SOURCE_DIR
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "session.h"

/* the module programs in the order the units start them: the broker first */
static const char *const module_paths[SESSION_MODULES] = {
	"modules/mbr/zoq_ipsm_mbr",	  "modules/sys/zoq_ipsm_sys", "modules/ipm/zoq_ipsm_ipm",
	"modules/httpdb/zoq_ipsm_httpdb", "modules/jobs/zoq_ipsm_jobs",
};

static struct session session;

/* A setting NAME from the environment, an integer within [min, max]. */
static int setting(const char *name, int def, int min, int max, int *out)
{
	const char *v = getenv(name);
	char *end;
	long l;

	*out = def;
	if (!v || !*v)
		return 0;
	errno = 0;
	l = strtol(v, &end, 10);
	if (errno || *end || l < min || l > max) {
		say("%s=%s is not a number from %d to %d", name, v, min, max);
		return -1;
	}
	*out = (int)l;
	return 0;
}

static int settings(struct session *s)
{
	return setting("ZOQ_LOG_LEVEL", 4, 0, 5, &s->level) ||
	       setting("ZOQ_IMG_RATE", 5, 0, 1000, &s->rate) ||
	       setting("ZOQ_STOP_WAIT", 5, 1, 3600, &s->stop_wait_s) ||
	       setting("ZOQ_STATUS", 1, 0, 1, &s->show_status) ||
	       setting("ZOQ_OFFLINE", 0, 0, 1, &s->offline) ||
	       setting("ZOQ_START_INTERVAL", 10, 1, 3600, &s->start_interval_s) ||
	       /* a sanitized manager on a loaded 2-core machine takes tens of
		* seconds to report ready */
	       setting("ZOQ_START_TIMEOUT", 120, 1, 3600, &s->start_timeout_s);
}

static void add_env(struct session *s, const char *fmt, ...)
{
	va_list ap;
	char *e;

	va_start(ap, fmt);
	if (vasprintf(&e, fmt, ap) >= 0 && s->nenv < SESSION_ENV - 1)
		s->env[s->nenv++] = e;
	va_end(ap);
}

/* What every program of the session starts with. */
static void session_env(struct session *s)
{
	add_env(s, "PATH=/usr/local/bin:/usr/bin:/bin");
	add_env(s, "HOME=/mnt/user");
	add_env(s, "USER=camera");
	add_env(s, "LOGNAME=camera");
	add_env(s, "LANG=C.UTF-8");
	add_env(s, "ZQ_VF_DIR=/mnt/user/VP");
	add_env(s, "LH_OFFLINE=%d", s->offline);
	/* the preloaded driver comes before a sanitizer build's runtime */
	add_env(s, "ASAN_OPTIONS=verify_asan_link_order=0");
	setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
}

/* Ctrl-C, SIGTERM, a hang-up, Ctrl-\ (SIGQUIT), Ctrl-Z and children's ends
 * arrive on a descriptor the one loop reads. */
static int signals(struct session *s)
{
	sigset_t set;

	sigemptyset(&set);
	sigaddset(&set, SIGINT);
	sigaddset(&set, SIGTERM);
	/* a closed terminal or a dropped connection stops it as SIGTERM does */
	sigaddset(&set, SIGHUP);
	sigaddset(&set, SIGQUIT);
	sigaddset(&set, SIGCHLD);
	/* Ctrl-Z would stop only the supervisor: the modules, in sessions of
	 * their own, would go on and stall on their pipes; it is said instead */
	sigaddset(&set, SIGTSTP);
	if (sigprocmask(SIG_BLOCK, &set, NULL) < 0)
		return -1;
	/* nor does a terminal stop it for its output or input (in the
	 * background, with tostop); its programs get these back */
	signal(SIGTTOU, SIG_IGN);
	signal(SIGTTIN, SIG_IGN);
	/* a module's output through a closed terminal is no reason to die */
	signal(SIGPIPE, SIG_IGN);
	s->sig_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
	return s->sig_fd < 0 ? -1 : 0;
}

/* The module programs the tree has; -1 (said) when one is there but
 * cannot be run, or the broker is not built. */
static int find_modules(struct session *s)
{
	char path[PATH_MAX * 2];
	struct stat st;
	int i;

	for (i = 0; i < SESSION_MODULES; i++) {
		struct session_module *m = &s->mods[i];

		m->path = module_paths[i];
		m->name = strrchr(m->path, '/') + 1;
		snprintf(path, sizeof(path), "%s/%s", s->build, m->path);
		if (stat(path, &st) < 0) {
			if (errno != ENOENT) {
				say("cannot look at %s: %s; nothing was started", path,
				    strerror(errno));
				return -1;
			}
			if (i == 0) {
				say("%s is not built in this tree; nothing was started", m->name);
				return -1;
			}
			say("%s is not built in this tree; running without it", m->name);
			continue;
		}
		/* it runs as the session's user, which is neither its owner
		 * nor in its group */
		if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IXOTH)) {
			say("%s is in this tree but cannot be run by the session's user (mode %04o); "
			    "nothing was started",
			    m->name, (unsigned)(st.st_mode & 07777));
			return -1;
		}
		m->built = true;
	}
	return 0;
}

static void init_descriptors(struct session *s)
{
	int i;

	s->clean = true;
	s->phase_until = INT64_MAX;
	s->state_fd = -1;
	s->states_fd = -1;
	s->root_lock_fd = -1;
	s->alive_fd = -1;
	s->host_pidns = -1;
	s->probe_fd = -1;
	s->sig_fd = -1;
	s->sim_out.fd = -1;
	s->sim_err.fd = -1;
	s->command.fd = -1;
	s->query.fd = -1;
	for (i = 0; i < SESSION_MODULES; i++) {
		s->mods[i].notify_fd = -1;
		s->mods[i].out.fd = -1;
		s->mods[i].err.fd = -1;
	}
}

/* Everything up to the point where the loop takes over; -1 when it refuses
 * (nothing was started, nothing is left). */
static int start(struct session *s)
{
	if (settings(s))
		return -1;
	if (geteuid() != 0) {
		say("needs root for its own namespaces and private mounts");
		return -1;
	}
	if (find_modules(s) < 0)
		return -1;
	/* a second session on this host would serve the first one's ports */
	if (session_ports_free(s) < 0 || session_choose_user(s) < 0 ||
	    session_check_runnable(s) < 0)
		return -1;
	/* before it makes anything: all that follows stays in them */
	s->host_pidns = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
	if (s->host_pidns < 0) {
		say("cannot open its PID namespace (%s); nothing was changed", strerror(errno));
		return -1;
	}
	if (session_enter_namespaces() < 0 || session_claim_names(s) < 0) {
		session_leave_pid_namespace(s);
		return -1;
	}
	/* before the supervisor starts any other process */
	if (session_start_pid_namespace(s) < 0) {
		session_release_names(s);
		return -1;
	}
	return 0;
}

int main(int argc, char **argv)
{
	struct session *s = &session;

	if (argc != 3 || !realpath(argv[1], s->build) || !realpath(argv[2], s->top)) {
		fprintf(stderr, "usage: zoq_camera_session BUILD_DIR SOURCE_DIR\n");
		return 1;
	}
	init_descriptors(s);
	/* from here on nothing the session says waits for its reader */
	session_output_init();
	/* and a Ctrl-C waits for the loop that acts on it */
	if (signals(s) < 0) {
		say("cannot take its signals: %s", strerror(errno));
		return 1;
	}
	s->self = getpid();
	if (start(s) < 0)
		return 1;
	session_env(s);
	/* a shell may enter from now on; its programs end with the session */
	session_write_state(s);
	s->now = now_us();
	if (session_setup_fs(s) < 0 || session_events_init(s) < 0)
		session_request_stop(s, false);
	else
		session_start_sim(s);

	/* Starts the camera, runs it until a program ends cleanly, one gives
	 * up, or Ctrl-C, and stops it. */
	session_loop(s);

	/* its programs are gone: a new session may start in this network
	 * namespace */
	close(s->probe_fd);
	session_unmount_all(s);
	session_release_names(s);
	say("stopped");
	return s->clean ? 0 : 1;
}
