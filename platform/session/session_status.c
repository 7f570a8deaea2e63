/*
 * The status line: images processed per second, the Status, MeanGrey and
 * Count of the newest result the FPGA took, and the image buffers the
 * camera holds; all from the simulator through its control tool.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <regex.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "session.h"

/* The simulator's control tool as the session sees it. */
static void ctl_path(const struct session *s, char *ctl, size_t size)
{
	snprintf(ctl, size, "%s/platform/fpga/ctl/zoq_fpga_ctl", s->tree);
}

int session_ctl(struct session *s, const char *arg1, const char *arg2, const char *arg3)
{
	char ctl[PATH_MAX * 2];
	int rc;

	ctl_path(s, ctl, sizeof(ctl));
	rc = session_run((char *[]){ ctl, (char *)arg1, (char *)arg2, (char *)arg3, NULL }, NULL,
			 0, 5000);
	if (rc != 0)
		say("zoq_fpga_ctl %s failed (%s)", arg1,
		    rc < 0 ? "did not end within 5 s" : "see its message above");
	return rc;
}

/* NAME=OFFSET:TYPE of the program's outputs Status, MeanGrey and Count, from
 * its configuration's Outputs. */
void session_status_fields(struct session *s)
{
	static const char *const names[] = { "Status", "MeanGrey", "Count" };
	char line[SESSION_LINE], pattern[128];
	FILE *f = fopen("/mnt/user/VP/VP-config.xml", "re");
	bool outputs = false;
	size_t i;

	if (!f)
		return;
	for (i = 0; i < 3; i++) {
		regex_t re;
		regmatch_t mt[3];

		snprintf(pattern, sizeof(pattern),
			 "Name=\"%s\" Offset=\"([0-9]+)\" PLK=\"([A-Z]+)\"", names[i]);
		if (regcomp(&re, pattern, REG_EXTENDED))
			continue;
		rewind(f);
		outputs = false;
		while (fgets(line, sizeof(line), f)) {
			if (strstr(line, "<Outputs>"))
				outputs = true;
			if (outputs && !regexec(&re, line, 3, mt, 0)) {
				snprintf(s->result_fields[s->nresult_fields++],
					 sizeof(s->result_fields[0]), "%s=%.*s:%.*s", names[i],
					 (int)(mt[1].rm_eo - mt[1].rm_so), line + mt[1].rm_so,
					 (int)(mt[2].rm_eo - mt[2].rm_so), line + mt[2].rm_so);
				break;
			}
			if (strstr(line, "</Outputs>"))
				outputs = false;
		}
		regfree(&re);
	}
	fclose(f);
}

/* "Status=0 MeanGrey=59 Count=3" as "Status 0, MeanGrey 59, Count 3". */
static void values_text(const char *in, char *out, size_t size)
{
	size_t n = 0;

	for (; *in && *in != '\n' && n + 3 < size; in++) {
		if (*in == '=') {
			out[n++] = ' ';
		} else if (*in == ' ') {
			out[n++] = ',';
			out[n++] = ' ';
		} else {
			out[n++] = *in;
		}
	}
	out[n] = '\0';
}

enum { STATUS_STATS = 1, STATUS_LAST };

/* a query that takes longer is killed; the next line asks again */
#define QUERY_US 2000000

static void start_query(struct session *s, int step, char *const argv[])
{
	s->query = session_start_command(argv, &s->query_fd);
	if (s->query < 0) {
		s->query = 0;
		return;
	}
	s->query_step = step;
	s->query_ended = false;
	s->query_len = 0;
	s->query_deadline = now_us() + QUERY_US;
}

static void start_last(struct session *s)
{
	char ctl[PATH_MAX * 2];
	char *args[8];
	int i, n = 0;

	ctl_path(s, ctl, sizeof(ctl));
	args[n++] = ctl;
	args[n++] = "img-last";
	for (i = 0; i < s->nresult_fields; i++)
		args[n++] = s->result_fields[i];
	args[n] = NULL;
	start_query(s, STATUS_LAST, args);
}

static void print_line(struct session *s, const char *values)
{
	say("status: %s images/s, %s, image buffers in use %lu", s->rate_text, values, s->held);
}

/* "images 12 refused 0 results 11 ... held 2": the rate since the last
 * line, and whether the newest result is that of the newest image. False
 * when the output is not that. */
static bool read_stats(struct session *s, const char *st)
{
	unsigned long images, refused, results, held;
	const char *p;
	int64_t now = now_us();

	if (!(p = strstr(st, "images ")) || sscanf(p, "images %lu", &images) != 1 ||
	    !(p = strstr(st, " refused ")) || sscanf(p, " refused %lu", &refused) != 1 ||
	    !(p = strstr(st, " results ")) || sscanf(p, " results %lu", &results) != 1 ||
	    !(p = strstr(st, " held ")) || sscanf(p, " held %lu", &held) != 1)
		return false;
	/* an image refused for want of a buffer is a newer image too */
	images += refused;
	strcpy(s->rate_text, "-");
	if (s->last_t && now > s->last_t) {
		long r = (long)((results - s->last_results) * 10000000ULL /
				(unsigned long long)(now - s->last_t));

		snprintf(s->rate_text, sizeof(s->rate_text), "%ld.%ld", r / 10, r % 10);
	}
	/* a result came since the last line, or no image did and the last
	 * line's result was current */
	if (!s->last_t)
		s->results_current = results > 0;
	else
		s->results_current = results > s->last_results ||
				     (images == s->last_images && s->results_current);
	s->last_results = results;
	s->last_images = images;
	s->last_t = now;
	s->held = held;
	return true;
}

/* What the query that ended said, and the next step. */
static void query_done(struct session *s)
{
	char values[256] = "-";
	const char *p;
	bool ok = WIFEXITED(s->query_status) && WEXITSTATUS(s->query_status) == 0;

	s->query = 0;
	s->query_out[s->query_len] = '\0';
	if (s->query_step == STATUS_STATS) {
		if (!ok || !read_stats(s, s->query_out))
			return;
		if (!s->results_current) {
			print_line(s, "no result for the newest image");
			return;
		}
		if (s->nresult_fields) {
			start_last(s);
			if (s->query)
				return;
		}
		print_line(s, values);
		return;
	}
	/* its second line holds the values */
	if (ok && (p = strchr(s->query_out, '\n')) && p[1])
		values_text(p + 1, values, sizeof(values));
	print_line(s, values);
}

void session_status_read(struct session *s)
{
	int reads;

	/* until it has no more for now; a full buffer drops the rest */
	for (reads = 0; s->query_fd >= 0 && reads < 64; reads++) {
		char drop[256];
		size_t room = sizeof(s->query_out) - 1 - s->query_len;
		ssize_t n = room ? read(s->query_fd, s->query_out + s->query_len, room) :
				   read(s->query_fd, drop, sizeof(drop));

		if (n < 0 && (errno == EAGAIN || errno == EINTR))
			return;
		if (n <= 0) {
			close(s->query_fd);
			s->query_fd = -1;
			return;
		}
		if (room)
			s->query_len += (size_t)n;
	}
}

/* Once a second a status line; called every pass of the loop, it never
 * waits: the queries' output and ends come through the loop. */
void session_status_tick(struct session *s)
{
	char ctl[PATH_MAX * 2];
	int64_t now = now_us();

	if (s->query) {
		if (s->query_ended && s->query_fd < 0) {
			query_done(s);
		} else if (!s->query_ended && now >= s->query_deadline) {
			kill(s->query, SIGKILL);
			s->query_deadline = INT64_MAX;
		}
		return;
	}
	if (now - s->query_last < 990000)
		return;
	s->query_last = now;
	ctl_path(s, ctl, sizeof(ctl));
	start_query(s, STATUS_STATS, (char *[]){ ctl, "stats", NULL });
}

/* At the stop: no more lines. */
void session_status_cancel(struct session *s)
{
	if (s->query > 0 && !s->query_ended) {
		kill(s->query, SIGKILL);
		waitpid(s->query, NULL, 0);
	}
	s->query = 0;
	if (s->query_fd >= 0)
		close(s->query_fd);
	s->query_fd = -1;
}
