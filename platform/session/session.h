/*
 * The camera session: the FPGA simulator and the camera's module programs
 * on a development machine, supervised as their service units would be,
 * in mount, IPC and PID namespaces of the session's own, by one loop that
 * never waits on another process.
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
#define SESSION_SIM_START_US 20000000	/* until the simulator says "ready" */
/* a control-tool command (img-stream): a sanitized tool on a loaded machine
 * takes seconds just to start */
#define SESSION_COMMAND_US 30000000
/* the stop's last step: the PID namespace ends this long after its last
 * kill (a tenth of ZOQ_STOP_WAIT when that is longer: the processes left
 * take their time to end on a loaded machine too), or the session names
 * what holds it and ends without it */
#define SESSION_END_US 2000000
#define SESSION_MOUNTS 32
#define SESSION_ENV 16
#define SESSION_LINE 1024

/* A program's output, read by the loop and passed on line by line. */
struct session_stream {
	int fd;			/* the reading end; -1 once at its end */
	int to;			/* 1: the session's standard output, 2: its error */
	char *last_error;	/* where its last error line (<0>, <3>) goes, or NULL */
	char buf[SESSION_LINE];
	size_t len;
};

/* A control-tool call: a child whose output and end the loop reads. */
struct session_job {
	pid_t pid;		/* 0: none */
	int fd;			/* its output; -1 once at its end */
	char out[1024];
	size_t len;
	bool ended;
	int status;
	int64_t deadline;
};

/* A module's life, as a service unit's. */
enum module_state {
	MODULE_DOWN,		/* not running, nothing due (not built, or waits for the broker) */
	MODULE_STARTING,	/* runs, has not reported ready */
	MODULE_READY,		/* runs, reported ready in this run */
	MODULE_STOPPING,	/* SIGTERM sent (its broker failed); SIGKILL at kill_at */
	MODULE_RESTART,		/* failed; started again at due */
};

struct session_module {
	const char *name;	/* zoq_ipsm_mbr */
	const char *path;	/* below the build tree */
	bool built;
	enum module_state state;
	pid_t pid;		/* its process until reaped; 0: none */
	pid_t pgid;		/* its process group (setsid: its first pid), kept
				 * while anything it started is left; 0: none */
	bool ended;		/* reaped, not yet acted on */
	int status;		/* its wait status, once ended */
	bool timed_out;		/* killed for not reporting ready in time */
	bool termed;		/* SIGTERM sent by the session in this run */
	bool killed;		/* SIGKILL sent by the session */
	int64_t kill_at;	/* MODULE_STOPPING: SIGKILL then (us) */
	int64_t due;		/* MODULE_RESTART: start then (us); 0: the broker
				 * waits for the modules bound to it to end */
	int notify_fd;		/* its notification socket */
	struct session_stream out, err;
	char last_error[SESSION_LINE];
	int64_t starts[SESSION_START_BURST];	/* start times (us), a ring */
	unsigned nstarts;
	unsigned unready;	/* starts in a row that never became ready */
};

/* The session's life: each state arms its own timers. */
enum session_phase {
	SESSION_START_SIM,	/* the simulator, until it says "ready" */
	SESSION_START_MODULES,	/* the broker, then the others, until every one is ready */
	SESSION_START_IMAGES,	/* the FPGA is asked for its image stream */
	SESSION_RUNNING,
	SESSION_STOP_ASK,	/* application exit asked; SIGTERM at half of ZOQ_STOP_WAIT */
	SESSION_STOP_SIGTERM,	/* SIGTERM sent; SIGKILL at the end of ZOQ_STOP_WAIT */
	SESSION_STOP_SIM,	/* the modules are gone; the simulator, last */
	SESSION_STOP_END,	/* its PID namespace ends, within session_end_us() */
	SESSION_DONE,
};

struct session {
	/* settings */
	char build[PATH_MAX];	/* the build tree as the caller names it */
	char top[PATH_MAX];	/* the source tree */
	int level, rate, stop_wait_s, show_status, offline, start_interval_s, start_timeout_s;
	uid_t uid;		/* the session's user */
	pid_t self;
	pid_t init;		/* first process of its PID namespace */
	bool init_ended;
	dev_t pidns_dev;	/* its PID namespace, as /proc/PID/ns/pid shows it */
	ino_t pidns_ino;	/* (0: not known) */
	int alive_fd;		/* held open for the life of the supervisor */
	int host_pidns;		/* the caller's PID namespace */
	int probe_fd;		/* @zoq-camera-session, held for its whole life */

	/* file system */
	char name[32];		/* its state directory's name */
	char runs[64];		/* /run/zoq-camera */
	char root[128];		/* its scratch file system's mount point */
	int root_lock_fd;	/* the mount point's lock, held for its life */
	char tree[160];		/* the build tree as the programs see it */
	char state[PATH_MAX + 96];	/* state directory in the build tree */
	int state_fd;
	int states_fd;		/* the directory it is in */
	char *mounts[SESSION_MOUNTS];	/* in the order made */
	int nmounts;
	char *env[SESSION_ENV];	/* every program's environment */
	int nenv;

	/* the loop */
	enum session_phase phase;
	int64_t phase_until;	/* the state's timer (us); INT64_MAX: none */
	int sig_fd;
	int64_t now;		/* this pass's time (us) */
	int64_t next_at;	/* the earliest timer this pass armed */
	bool stop_asked;
	bool stop_now;		/* a second stop signal: kill what is left */
	bool end_now;		/* one in the last step: end without waiting */
	bool clean;		/* every program ended by itself so far */
	int64_t stop_start, kill_at;

	/* programs */
	pid_t sim;		/* until reaped; 0: none */
	bool sim_ready;
	bool sim_ended;
	bool sim_killed;	/* SIGKILL sent by the session */
	bool sim_end_told;	/* its end was named */
	int sim_status;
	struct session_stream sim_out, sim_err;
	struct session_module mods[SESSION_MODULES];
	struct session_job command;	/* img-stream, app-exit */

	/* status line: the control tool's queries, one at a time */
	struct session_job query;
	char result_fields[3][64];
	int nresult_fields;
	int query_step;		/* STATUS_STATS or STATUS_LAST */
	int64_t query_last;	/* when the last line's first query started */
	char rate_text[32];
	unsigned long held;
	unsigned long last_results, last_images;
	bool results_current;	/* the last result belongs to the newest image */
	int64_t last_t;
};

/* session_output.c */
int session_output_init(void);
void session_output_line(int to, const char *line, size_t len);
int session_output_pending(int to);
void session_output_flush(int to);
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* session_ns.c */
int session_enter_namespaces(void);
int session_ports_free(struct session *s);

/* session_pidns.c */
int session_start_pid_namespace(struct session *s);
void session_end_pid_namespace(struct session *s);
void session_left_pid_namespace(struct session *s);
void session_leave_pid_namespace(struct session *s);

/* session_holders.c */
void session_name_holders(struct session *s, pid_t init, bool at_signal);

/* session_user.c */
int session_choose_user(struct session *s);

/* session_runnable.c */
int session_check_runnable(struct session *s);

/* session_state.c */
int session_claim_names(struct session *s);
void session_release_names(struct session *s);
void session_write_state(struct session *s);

/* session_fs.c */
int session_setup_fs(struct session *s);
int session_preload_driver(struct session *s);
void session_unmount_all(struct session *s);

/* session_copy.c */
int session_copy_tree(const char *src, const char *dst, uid_t uid);
int session_chown_tree(const char *path, uid_t uid);

/* session_children.c */
pid_t session_spawn_user(struct session *s, const char *prog, char *const argv[],
			 const char *notify, const char *runtime, struct session_stream *out,
			 struct session_stream *err);
pid_t session_start_command(char *const argv[], int *out, bool with_errors);
const char *session_describe(int status, char *buf, size_t size);
bool session_clean_end(int status);

/* session_ctl.c */
int session_ctl_start(struct session *s, struct session_job *job, char *const args[],
		      bool with_errors, int64_t limit_us);
void session_job_read(struct session_job *job);
bool session_job_done(const struct session_job *job);
void session_job_cancel(struct session_job *job);
const char *session_job_said(struct session_job *job, char *buf, size_t size);

/* session_loop.c */
int64_t now_us(void);
int session_events_init(struct session *s);
bool session_due(struct session *s, int64_t at);
void session_enter(struct session *s, enum session_phase phase, int64_t until);
void session_request_stop(struct session *s, bool clean);
void session_loop(struct session *s);
void session_stream_open(struct session_stream *st, int fd, int to, char *last_error);
void session_stream_close(struct session_stream *st);

/* session_modules.c */
struct session_module *session_module(struct session *s, const char *name);
int session_start_module(struct session *s, struct session_module *m);
void session_on_ready(struct session *s, struct session_module *m);
void session_modules_step(struct session *s);
bool session_modules_left(struct session *s);
bool session_modules_ready(struct session *s);
void session_modules_signal(struct session *s, int sig, const char *why, bool starting);
void session_modules_ended_in_stop(struct session *s);

/* session_camera.c */
int session_start_sim(struct session *s);
void session_sim_step(struct session *s);
void session_camera_step(struct session *s);

/* session_stop.c */
void session_begin_stop(struct session *s);
void session_stop_step(struct session *s);
/* How long the PID namespace may take to end after the stop's last kill. */
int64_t session_end_us(const struct session *s);

/* session_status.c */
void session_status_fields(struct session *s);
void session_status_tick(struct session *s);

#endif
