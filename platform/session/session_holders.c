/*
 * What holds the session's PID namespace when its first process has not
 * ended after the stop's last kill: the kernel ends that process only once
 * every process of the namespace is gone and reaped, and a process entered
 * from outside (the camera shell's nsenter) is reaped by its parent there.
 * Named from the caller's /proc: the processes left in the namespace and,
 * for a zombie, its parent outside that has not reaped it.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "session.h"

/* processes named in the line; the others are counted */
#define NAMED 8

struct proc {
	pid_t pid, ppid;
	char state;
	char comm[32];
};

/* PID's name, state and parent (/proc/PID/stat); false when it is gone. */
static bool read_proc(pid_t pid, struct proc *p)
{
	char path[64], buf[512], *name, *end;
	size_t n;
	FILE *f;
	int ppid;

	snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
	f = fopen(path, "re");
	if (!f)
		return false;
	n = fread(buf, 1, sizeof(buf) - 1, f);
	fclose(f);
	buf[n] = '\0';
	/* the name may hold ')' itself: it ends at the last one */
	name = strchr(buf, '(');
	end = strrchr(buf, ')');
	if (!name || !end || end < name || sscanf(end + 1, " %c %d", &p->state, &ppid) != 2)
		return false;
	snprintf(p->comm, sizeof(p->comm), "%.*s", (int)(end - name - 1), name + 1);
	p->pid = pid;
	p->ppid = (pid_t)ppid;
	return true;
}

static bool in_namespace(const struct session *s, pid_t pid)
{
	char path[64];
	struct stat st;

	snprintf(path, sizeof(path), "/proc/%d/ns/pid", (int)pid);
	return stat(path, &st) == 0 && st.st_dev == s->pidns_dev && st.st_ino == s->pidns_ino;
}

static const char *state_text(char state, char *buf, size_t size)
{
	switch (state) {
	case 'R':
		return "running";
	case 'S':
		return "sleeping";
	case 'D':
		return "in an uninterruptible wait";
	case 'T':
		return "stopped";
	case 't':
		return "stopped by a tracer";
	case 'Z':
		return "a zombie";
	}
	snprintf(buf, size, "state %c", state);
	return buf;
}

/* P in words, after what LINE holds. */
static void describe(const struct session *s, const struct proc *p, char *line, size_t size)
{
	size_t n = strlen(line);
	const char *sep = n ? "; " : "";
	char st[16], pst[16];
	struct proc parent;

	if (p->state == 'Z' && read_proc(p->ppid, &parent) && !in_namespace(s, parent.pid))
		snprintf(line + n, size - n,
			 "%s%s (pid %d), a zombie that its parent outside the session, %s (pid %d, "
			 "%s), has not reaped",
			 sep, p->comm, (int)p->pid, parent.comm, (int)parent.pid,
			 state_text(parent.state, pst, sizeof(pst)));
	else
		snprintf(line + n, size - n, "%s%s (pid %d, %s)", sep, p->comm, (int)p->pid,
			 state_text(p->state, st, sizeof(st)));
}

/* Says what is left in the namespace whose first process is INIT, once its
 * time is up or AT_SIGNAL (a stop signal cut the wait short). */
void session_name_holders(struct session *s, pid_t init, bool at_signal)
{
	char line[SESSION_LINE] = "";
	unsigned named = 0;
	struct dirent *e;
	DIR *d = s->pidns_ino ? opendir("/proc") : NULL;

	while (d && (e = readdir(d))) {
		struct proc p;
		pid_t pid;

		if (!isdigit((unsigned char)e->d_name[0]))
			continue;
		pid = (pid_t)atoi(e->d_name);
		if (pid == init || !in_namespace(s, pid) || !read_proc(pid, &p))
			continue;
		if (named++ < NAMED)
			describe(s, &p, line, sizeof(line));
	}
	if (d)
		closedir(d);
	if (named > NAMED) {
		size_t n = strlen(line);

		snprintf(line + n, sizeof(line) - n, "; %u more", named - NAMED);
	}
	if (!named)
		snprintf(line, sizeof(line), "no process that can be seen but its first (pid %d)",
			 (int)init);
	if (at_signal)
		say("the session's PID namespace had not ended at the second stop signal; left in "
		    "it: %s; ending without it",
		    line);
	else if (session_end_us(s) % 1000000)
		say("the session's PID namespace did not end within %lld.%lld s of its last kill; "
		    "left in it: %s; ending without it",
		    (long long)(session_end_us(s) / 1000000),
		    (long long)(session_end_us(s) / 100000 % 10), line);
	else
		say("the session's PID namespace did not end within %lld s of its last kill; left in "
		    "it: %s; ending without it",
		    (long long)(session_end_us(s) / 1000000), line);
}
