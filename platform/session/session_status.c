/*
 * The status line: images processed per second, the Status, MeanGrey and
 * Count of the newest result the FPGA took, and the image buffers the
 * camera holds; all from the simulator through its control tool.
 */
#define _GNU_SOURCE
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

void session_status_line(struct session *s)
{
	char ctl[PATH_MAX * 2], st[1024], last[1024], values[256] = "-", rate[32] = "-";
	char *args[8];
	const char *p;
	unsigned long results, held;
	int64_t now;
	int i, n = 0;

	ctl_path(s, ctl, sizeof(ctl));
	if (session_run((char *[]){ ctl, "stats", NULL }, st, sizeof(st), 2000) != 0)
		return;
	p = strstr(st, " results ");
	if (!p || sscanf(p, " results %lu", &results) != 1)
		return;
	p = strstr(st, " held ");
	if (!p || sscanf(p, " held %lu", &held) != 1)
		return;
	now = now_us();
	if (s->last_t && now > s->last_t) {
		long r = (long)((results - s->last_results) * 10000000ULL /
				(unsigned long long)(now - s->last_t));

		snprintf(rate, sizeof(rate), "%ld.%ld", r / 10, r % 10);
	}
	s->last_results = results;
	s->last_t = now;
	if (s->nresult_fields) {
		args[n++] = ctl;
		args[n++] = "img-last";
		for (i = 0; i < s->nresult_fields; i++)
			args[n++] = s->result_fields[i];
		args[n] = NULL;
		/* its second line holds the values */
		if (session_run(args, last, sizeof(last), 2000) == 0 && (p = strchr(last, '\n')) &&
		    p[1])
			values_text(p + 1, values, sizeof(values));
	}
	say("status: %s images/s, %s, image buffers in use %lu", rate, values, held);
}
