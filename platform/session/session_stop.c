/*
 * The stop, as states of the loop with one deadline for the modules
 * (ZOQ_STOP_WAIT): the FPGA is asked for application exit; half-way through
 * what is left gets SIGTERM, at the end SIGKILL (at once on a second stop
 * signal); then the simulator, last, with what is left of that time but at
 * least half of it; then the PID namespace ends with whatever is left in
 * it, within 2 s (or a tenth of ZOQ_STOP_WAIT when longer) or the session
 * names what holds it and ends without it. However silent the FPGA, the last kill comes at most one and a half
 * ZOQ_STOP_WAIT after the stop began. A program that ends with a failure
 * during the stop is named, and the exit status says so.
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>

#include "session.h"

static int64_t stop_wait_us(const struct session *s)
{
	return (int64_t)s->stop_wait_s * 1000000;
}

int64_t session_end_us(const struct session *s)
{
	return stop_wait_us(s) / 10 > SESSION_END_US ? stop_wait_us(s) / 10 : SESSION_END_US;
}

/* The application exit's answer, once the tool is done. */
static void asked(struct session *s)
{
	char said[256];

	if (!session_job_done(&s->command))
		return;
	if (session_job_said(&s->command, said, sizeof(said)))
		say("zoq_fpga_ctl app-exit failed: %s", said);
	session_job_cancel(&s->command);
}

static void kill_modules(struct session *s)
{
	char why[64];

	if (s->stop_now)
		snprintf(why, sizeof(why), "had not ended at the second stop signal");
	else
		snprintf(why, sizeof(why), "did not end within %d s", s->stop_wait_s);
	session_modules_signal(s, SIGKILL, why, false);
}

/* The modules are gone (or killed): the simulator ends last, once they no
 * longer need it; its own exit (a sanitizer's leak check) gets at least
 * half of the stop time. */
static void stop_sim(struct session *s)
{
	int64_t least = s->now + stop_wait_us(s) / 2;

	/* an application exit that still waits on a silent FPGA */
	session_job_cancel(&s->command);
	session_enter(s, SESSION_STOP_SIM, s->kill_at > least ? s->kill_at : least);
	if (s->sim > 0 && !s->sim_ended)
		kill(s->sim, SIGTERM);
}

void session_begin_stop(struct session *s)
{
	s->stop_start = s->now;
	s->kill_at = s->now + stop_wait_us(s);
	/* no more status lines; an image stream asked for need not come */
	session_job_cancel(&s->query);
	session_job_cancel(&s->command);
	if (!session_modules_left(s)) {
		stop_sim(s);
		return;
	}
	if (session_modules_ready(s) && s->sim_ready && !s->sim_ended &&
	    session_ctl_start(s, &s->command, (char *[]){ "app-exit", NULL }, true,
			      stop_wait_us(s)) == 0) {
		say("application exit");
		session_enter(s, SESSION_STOP_ASK, s->now + stop_wait_us(s) / 2);
	} else {
		session_enter(s, SESSION_STOP_SIGTERM, s->kill_at);
	}
	/* as a service manager stops a unit that is still starting: it
	 * cannot hear the application exit */
	session_modules_signal(s, SIGTERM, "has not reported ready", true);
	/* nobody to ask: SIGTERM at once */
	if (s->phase == SESSION_STOP_SIGTERM)
		session_modules_signal(s, SIGTERM, "cannot be asked for application exit", false);
}

static void sim_step(struct session *s)
{
	char how[64];

	if (s->sim_ended && !s->sim_end_told) {
		if (!s->sim_killed && !session_clean_end(s->sim_status)) {
			say("zoq_fpga_sim (pid %d) failed during the stop: %s", (int)s->sim,
			    session_describe(s->sim_status, how, sizeof(how)));
			s->clean = false;
		}
		s->sim_end_told = true;
	}
	if (s->sim > 0 && !s->sim_ended && !s->sim_killed &&
	    (s->stop_now || session_due(s, s->phase_until))) {
		/* its time counts from the stop's start, as the modules' does */
		int64_t t = (s->phase_until - s->stop_start) / 100000;

		if (s->stop_now)
			say("zoq_fpga_sim (pid %d) had not ended at the second stop signal; killed",
			    (int)s->sim);
		else if (t % 10)
			say("zoq_fpga_sim (pid %d) did not end within %lld.%lld s; killed",
			    (int)s->sim, (long long)(t / 10), (long long)(t % 10));
		else
			say("zoq_fpga_sim (pid %d) did not end within %lld s; killed", (int)s->sim,
			    (long long)(t / 10));
		s->sim_killed = true;
		s->clean = false;
		kill(s->sim, SIGKILL);
	}
	if (s->sim <= 0 || s->sim_ended || s->sim_killed) {
		/* what is still there (a killed program not yet reaped, job
		 * programs, shells) ends with the namespace */
		session_enter(s, SESSION_STOP_END, s->now + session_end_us(s));
		session_end_pid_namespace(s);
	}
}

/* The namespace's first process ends once every process of the namespace
 * is gone and reaped; one whose parent outside the session (a camera shell
 * entered from there) is stopped or never waits stays a zombie and holds
 * it. The stop does not wait for that: it names what holds it and ends,
 * at once on a stop signal meanwhile. */
static void end_step(struct session *s)
{
	if (s->init <= 0 || s->init_ended) {
		session_left_pid_namespace(s);
		session_enter(s, SESSION_DONE, INT64_MAX);
	} else if (s->end_now || session_due(s, s->phase_until)) {
		pid_t init = s->init;

		/* the caller's /proc again: the parents outside are there */
		session_left_pid_namespace(s);
		session_name_holders(s, init, s->end_now);
		s->clean = false;
		session_enter(s, SESSION_DONE, INT64_MAX);
	}
}

void session_stop_step(struct session *s)
{
	session_modules_ended_in_stop(s);
	asked(s);
	switch (s->phase) {
	case SESSION_STOP_ASK:
		if (!session_modules_left(s)) {
			stop_sim(s);
		} else if (s->stop_now) {
			kill_modules(s);
			stop_sim(s);
		} else if (session_due(s, s->phase_until)) {
			char why[64];

			snprintf(why, sizeof(why), "did not end within %d.%d s", s->stop_wait_s / 2,
				 s->stop_wait_s % 2 * 5);
			session_modules_signal(s, SIGTERM, why, false);
			session_enter(s, SESSION_STOP_SIGTERM, s->kill_at);
		}
		break;
	case SESSION_STOP_SIGTERM:
		if (!session_modules_left(s)) {
			stop_sim(s);
		} else if (s->stop_now || session_due(s, s->phase_until)) {
			kill_modules(s);
			stop_sim(s);
		}
		break;
	case SESSION_STOP_SIM:
		sim_step(s);
		break;
	case SESSION_STOP_END:
		end_step(s);
		break;
	default:
		break;
	}
}
