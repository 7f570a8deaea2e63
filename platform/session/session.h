/*
 * The camera session: the FPGA simulator and the camera's module programs
 * on a development machine, supervised as their service units would be,
 * in mount and IPC namespaces of the session's own.
 */
#ifndef SESSION_H
#define SESSION_H

#include <limits.h>
#include <stdbool.h>
#include <stdint.h>
#include <sys/types.h>

#define SESSION_MODULES 5
/* systemd's start limit the units keep: 5 starts within the interval */
#define SESSION_START_BURST 5
/* starts in a row that end before READY=1: the module cannot start */
#define SESSION_UNREADY_LIMIT 5
#define SESSION_RESTART_US 1000000	/* RestartSec=1 */
#define SESSION_MOUNTS 32
#define SESSION_ENV 16
#define SESSION_LINE 1024

struct session_module {
	const char *name;	/* zoq_ipsm_mbr */
	const char *path;	/* below the build tree */
	bool built;
	pid_t pid;		/* 0 while it does not run */
	bool ready;		/* READY=1 came from this run */
	bool ended;		/* reaped, not yet acted on */
	bool timed_out;		/* killed for not reporting ready in time */
	int status;		/* its wait status, once ended */
	int notify_fd;		/* its notification socket */
	int err_fd;		/* its standard error, -1 once closed */
	char err_buf[SESSION_LINE];
	size_t err_len;
	char last_error[SESSION_LINE];
	int64_t starts[SESSION_START_BURST];	/* start times (us), a ring */
	unsigned nstarts;
	unsigned unready;	/* starts in a row that never became ready */
	int64_t due;		/* restart time (us); 0: none */
};

struct session {
	/* settings */
	char build[PATH_MAX];	/* the build tree as the caller names it */
	char top[PATH_MAX];	/* the source tree */
	int level, rate, stop_wait_s, show_status, offline, start_interval_s, start_timeout_s;
	uid_t uid;		/* the session's user */
	pid_t self;
	pid_t init;		/* first process of its PID namespace */
	int alive_fd;		/* held open for the life of the supervisor */
	int host_pidns;		/* the caller's PID namespace */

	/* file system */
	char name[32];		/* its state directory's name */
	char runs[64];		/* /run/zoq-camera */
	char root[128];		/* its scratch file system */
	char tree[160];		/* the build tree as the programs see it */
	char state[PATH_MAX + 96];	/* state directory in the build tree */
	int state_fd;
	int states_fd;		/* the directory it is in */
	char *mounts[SESSION_MOUNTS];	/* in the order made */
	int nmounts;
	char *env[SESSION_ENV];	/* every program's environment */
	int nenv;

	/* programs */
	int sig_fd;
	pid_t sim;
	bool sim_ready;
	bool sim_ended;
	int sim_status;
	int sim_out;
	char sim_buf[SESSION_LINE];
	size_t sim_len;
	struct session_module mods[SESSION_MODULES];
	bool stop_asked;
	bool stopping;
	bool stop_now;		/* a second stop signal: kill what is left */
	bool clean;

	/* status line: the control tool's queries, one at a time, read by
	 * the loop (a hung simulator must not stop it) */
	char result_fields[3][64];
	int nresult_fields;
	pid_t query;		/* the query in flight; 0: none */
	int query_fd;		/* its output, -1 once at its end */
	bool query_ended;
	int query_status;
	int query_step;		/* STATUS_STATS or STATUS_LAST */
	char query_out[1024];
	size_t query_len;
	int64_t query_deadline;
	int64_t query_last;	/* when the last line's first query started */
	char rate_text[32];
	unsigned long held;
	unsigned long last_results, last_images;
	bool results_current;	/* the last result belongs to the newest image */
	int64_t last_t;
};

/* session_main.c */
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int64_t now_us(void);

/* session_ns.c */
int session_enter_namespaces(void);

/* session_pidns.c */
int session_start_pid_namespace(struct session *s);
void session_end_pid_namespace(struct session *s);
void session_leave_pid_namespace(struct session *s);
int session_ports_free(void);

/* session_user.c */
int session_choose_user(struct session *s);

/* session_state.c */
int session_claim_names(struct session *s);
void session_release_names(struct session *s);
void session_write_state(struct session *s);

/* session_fs.c */
int session_setup_fs(struct session *s);
int session_preload_driver(struct session *s);
void session_unmount_all(struct session *s);

/* session_children.c */
pid_t session_spawn_user(struct session *s, const char *prog, char *const argv[],
			 const char *notify, const char *runtime, int out_fd, int err_fd);
pid_t session_start_command(char *const argv[], int *out);
int session_run(char *const argv[], char *out, size_t outsz, int timeout_ms);
void session_kill_user(struct session *s);
const char *session_describe(int status, char *buf, size_t size);
bool session_clean_end(int status);

/* session_events.c */
int session_events_init(struct session *s);
void session_pump(struct session *s, int timeout_ms);

/* session_modules.c */
struct session_module *session_module(struct session *s, const char *name);
void session_start_camera(struct session *s);
void session_start_module(struct session *s, struct session_module *m);
bool session_wait_ready(struct session *s, struct session_module *m, int seconds);
void session_on_ready(struct session *s, struct session_module *m);
void session_act_on_ended(struct session *s);
void session_restarts_due(struct session *s);
void session_start_timeouts(struct session *s);
void session_stop(struct session *s) __attribute__((noreturn));

/* session_status.c */
void session_status_fields(struct session *s);
void session_status_tick(struct session *s);
void session_status_read(struct session *s);
void session_status_cancel(struct session *s);
int session_ctl(struct session *s, const char *arg1, const char *arg2, const char *arg3);

#endif
