/*
 * The status line: images processed per second, the Status, MeanGrey and
 * Count of the newest result the FPGA took, and the image buffers the
 * camera holds; all from the simulator through its control tool.
 */
#define _GNU_SOURCE
#include <regex.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include "session.h"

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

/* a query that takes longer is killed; the next line asks again (a
 * sanitized tool on a loaded machine takes seconds just to start) */
#define QUERY_US 10000000

static void start_last(struct session *s)
{
	char *args[6];
	int i, n = 0;

	args[n++] = "img-last";
	for (i = 0; i < s->nresult_fields; i++)
		args[n++] = s->result_fields[i];
	args[n] = NULL;
	if (session_ctl_start(s, &s->query, args, false, QUERY_US) == 0)
		s->query_step = STATUS_LAST;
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
	bool ok = WIFEXITED(s->query.status) && WEXITSTATUS(s->query.status) == 0;

	s->query.out[s->query.len] = '\0';
	s->query.pid = 0;
	if (s->query_step == STATUS_STATS) {
		if (!ok || !read_stats(s, s->query.out))
			return;
		/* the FPGA has made (or been refused) none yet */
		if (!s->last_images) {
			print_line(s, "no image yet");
			return;
		}
		if (!s->results_current) {
			print_line(s, "no result for the newest image");
			return;
		}
		if (s->nresult_fields) {
			start_last(s);
			if (s->query.pid)
				return;
		}
		print_line(s, values);
		return;
	}
	/* its second line holds the values */
	if (ok && (p = strchr(s->query.out, '\n')) && p[1])
		values_text(p + 1, values, sizeof(values));
	print_line(s, values);
}

/* Once a second a status line; it never waits: the queries' output and ends
 * come through the loop, and a query not done within its time is dropped
 * with its line. */
void session_status_tick(struct session *s)
{
	if (s->query.pid) {
		if (session_job_done(&s->query))
			query_done(s);
		else if (session_due(s, s->query.deadline))
			session_job_cancel(&s->query);
		if (s->query.pid) {
			session_due(s, s->query.deadline);
			return;
		}
	}
	if (!session_due(s, s->query_last + 990000))
		return;
	s->query_last = s->now;
	if (session_ctl_start(s, &s->query, (char *[]){ "stats", NULL }, false, QUERY_US) == 0) {
		s->query_step = STATUS_STATS;
		session_due(s, s->query.deadline);
	}
}
