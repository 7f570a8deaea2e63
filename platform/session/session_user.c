/*
 * The session's user: an id no other process of the host has, so that the
 * programs' files and signals concern nothing else. It is drawn from the
 * range no allocator hands out (above systemd's container ranges, below
 * 2^31, which some tools take as negative), and taken only when no account,
 * no subordinate range (/etc/subuid, /etc/subgid) and no running process
 * has it.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "session.h"

#define USER_FIRST 0x70000000u	/* 1879048192 */
#define USER_LAST 0x7ffefffeu
#define USER_TRIES 64

/* Whether ID lies in one of FILE's ranges ("name:first:count" lines). */
static bool in_subordinate_range(const char *file, uid_t id)
{
	FILE *f = fopen(file, "re");
	char line[256];
	bool in = false;

	if (!f)
		return false;
	while (!in && fgets(line, sizeof(line), f)) {
		unsigned long first, count;
		char *c = strchr(line, ':');

		if (c && sscanf(c + 1, "%lu:%lu", &first, &count) == 2)
			in = id >= first && id - first < count;
	}
	fclose(f);
	return in;
}

/* Whether a process this one can see has ID among its user or group ids;
 * true when /proc or a process's status cannot be read (not free). */
static bool a_process_has(uid_t id)
{
	DIR *d = opendir("/proc");
	struct dirent *e;
	bool has = false;

	if (!d)
		return true;	/* cannot tell: not free */
	while (!has && (e = readdir(d))) {
		char path[300], line[256];
		FILE *f;

		if (!isdigit((unsigned char)e->d_name[0]))
			continue;
		snprintf(path, sizeof(path), "/proc/%s/status", e->d_name);
		f = fopen(path, "re");
		if (!f) {
			/* ended meanwhile; any other failure: cannot tell */
			has = errno != ENOENT && errno != ESRCH;
			continue;
		}
		while (!has && fgets(line, sizeof(line), f)) {
			unsigned long ids[4];

			if ((!strncmp(line, "Uid:", 4) || !strncmp(line, "Gid:", 4)) &&
			    sscanf(line + 4, "%lu %lu %lu %lu", &ids[0], &ids[1], &ids[2],
				   &ids[3]) == 4)
				has = ids[0] == id || ids[1] == id || ids[2] == id || ids[3] == id;
		}
		fclose(f);
	}
	closedir(d);
	return has;
}

static bool free_id(uid_t id)
{
	return !getpwuid(id) && !getgrgid(id) && !in_subordinate_range("/etc/subuid", id) &&
	       !in_subordinate_range("/etc/subgid", id) && !a_process_has(id);
}

/* The candidates a test names first (ZOQ_TEST_USER_IDS, ids of the range
 * separated by spaces): each still has to pass every check, so the setting
 * chooses only which free id the session takes. 1 when one is free, 0 when
 * none is, -1 when the setting is not such a list. */
static int named_candidates(struct session *s)
{
	const char *v = getenv("ZOQ_TEST_USER_IDS");
	char *end;

	if (!v)
		return 0;
	while (*v) {
		unsigned long id;

		if (*v == ' ') {
			v++;
			continue;
		}
		errno = 0;
		id = strtoul(v, &end, 10);
		if (errno || end == v || (*end && *end != ' ') || id < USER_FIRST || id > USER_LAST) {
			say("ZOQ_TEST_USER_IDS is not a list of ids from %u to %u; nothing was started",
			    USER_FIRST, USER_LAST);
			return -1;
		}
		if (free_id((uid_t)id)) {
			s->uid = (uid_t)id;
			return 1;
		}
		v = end;
	}
	return 0;
}

int session_choose_user(struct session *s)
{
	int i, named = named_candidates(s);

	if (named)
		return named > 0 ? 0 : -1;
	for (i = 0; i < USER_TRIES; i++) {
		uint32_t r;
		uid_t id;

		if (getrandom(&r, sizeof(r), 0) != sizeof(r))
			r = (uint32_t)(now_us() ^ (getpid() * 2654435761u));
		id = USER_FIRST + r % (USER_LAST - USER_FIRST + 1);
		if (free_id(id)) {
			s->uid = id;
			return 0;
		}
	}
	say("found no user id that no account, subordinate range or process has; nothing "
	    "was started");
	return -1;
}
