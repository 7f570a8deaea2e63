/*
 * The session's start and its running camera, as states of the loop: the
 * simulator until it says "ready" (20 s), the modules until every one has
 * reported ready (session_modules.c), the FPGA's image stream, then the
 * status line. The simulator's end stops the camera.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "session.h"

/* The simulator prints "ready" once clients may connect, on the default
 * socket in the session's own /tmp. */
int session_start_sim(struct session *s)
{
	char prog[PATH_MAX * 2];

	snprintf(prog, sizeof(prog), "%s/platform/fpga/sim/zoq_fpga_sim", s->tree);
	s->now = now_us();
	session_enter(s, SESSION_START_SIM, s->now + SESSION_SIM_START_US);
	s->sim = session_spawn_user(s, prog, (char *[]){ NULL }, NULL, NULL, &s->sim_out,
				    &s->sim_err);
	if (s->sim < 0) {
		s->sim = 0;
		say("FPGA simulator did not start: %s", strerror(errno));
		session_request_stop(s, false);
		return -1;
	}
	return 0;
}

static bool sim_ended(struct session *s)
{
	char how[64];

	if (!s->sim_ended || s->sim_end_told)
		return s->sim_ended;
	session_describe(s->sim_status, how, sizeof(how));
	if (s->sim_ready)
		say("zoq_fpga_sim (pid %d) ended: %s; stopping the camera", (int)s->sim, how);
	else
		say("FPGA simulator did not start: it ended (%s)", how);
	s->sim_end_told = true;
	session_request_stop(s, false);
	return true;
}

void session_sim_step(struct session *s)
{
	if (s->sim_ready) {
		say("FPGA simulator ready (pid %d)", (int)s->sim);
		if (session_preload_driver(s) < 0) {
			session_request_stop(s, false);
			return;
		}
		session_enter(s, SESSION_START_MODULES, INT64_MAX);
		/* the broker first; the others once it is ready */
		session_start_module(s, &s->mods[0]);
		return;
	}
	if (sim_ended(s))
		return;
	if (session_due(s, s->phase_until)) {
		say("FPGA simulator did not start within %d s", SESSION_SIM_START_US / 1000000);
		session_request_stop(s, false);
	}
}

static bool all_ready(struct session *s)
{
	int i;

	for (i = 0; i < SESSION_MODULES; i++)
		if (s->mods[i].built && s->mods[i].state != MODULE_READY)
			return false;
	return true;
}

static void running(struct session *s)
{
	session_enter(s, SESSION_RUNNING, INT64_MAX);
	session_status_fields(s);
	say("running; a shell inside: bash scripts/camera-shell.sh; Ctrl-C stops");
}

/* The FPGA acquires images once every module is ready: images that came
 * before would meet a module that has not registered yet. */
static void start_images(struct session *s)
{
	char rate[16];

	snprintf(rate, sizeof(rate), "%d", s->rate);
	if (session_ctl_start(s, &s->command, (char *[]){ "img-stream", rate, "blobs", NULL },
			      true, SESSION_COMMAND_US) < 0) {
		say("zoq_fpga_ctl img-stream failed: %s", strerror(errno));
		running(s);
		return;
	}
	session_enter(s, SESSION_START_IMAGES, s->command.deadline);
}

static void images_asked(struct session *s)
{
	char said[256];

	if (session_job_done(&s->command)) {
		if (session_job_said(&s->command, said, sizeof(said)))
			say("zoq_fpga_ctl img-stream failed: %s", said);
		session_job_cancel(&s->command);
		running(s);
	} else if (session_due(s, s->phase_until)) {
		session_job_cancel(&s->command);
		say("zoq_fpga_ctl img-stream did not end within %d s", SESSION_COMMAND_US / 1000000);
		running(s);
	}
}

void session_camera_step(struct session *s)
{
	if (sim_ended(s))
		return;
	session_modules_step(s);
	if (s->stop_asked)
		return;
	switch (s->phase) {
	case SESSION_START_MODULES:
		if (all_ready(s))
			start_images(s);
		break;
	case SESSION_START_IMAGES:
		images_asked(s);
		break;
	case SESSION_RUNNING:
		if (s->show_status)
			session_status_tick(s);
		break;
	default:
		break;
	}
}
