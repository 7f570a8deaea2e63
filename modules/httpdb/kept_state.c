/*
 * The server's state that outlives its process. A server killed in the
 * middle of a stream takes the images in its slots with it, and nobody
 * else knows them; nor does anybody send the acquisition block again. A
 * file in the server's runtime directory stays until reboot (the directory
 * is kept across restarts), so the next run finds both (leftover_images.c).
 * Only the server's user can make or change anything there: nothing of
 * another user's can pose as the state of an earlier run.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_sections.h"
#include "kept_state.h"

_Static_assert(__atomic_always_lock_free(sizeof(uint64_t), 0),
	       "a slot word must be stored in one piece");

static HttpdbLastRun noKeptState(const char *why, const char *what)
{
	ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
		    "no kept state (%s%s%s): images of a killed run are not found again",
		    what ? what : "", what ? ": " : "", why);
	return HTTPDB_LAST_RUN_UNKNOWN;
}

/* Whether st is the server's own and no other user may write it. */
static const char *notOurOwn(const struct stat *st, mode_t type)
{
	if ((st->st_mode & S_IFMT) != type)
		return type == S_IFDIR ? "not a directory" : "not a regular file";
	if (st->st_uid != geteuid())
		return "owned by another user";
	if (st->st_mode & (S_IWGRP | S_IWOTH))
		return "writable by other users";
	if (type == S_IFREG && st->st_nlink != 1)
		return "linked elsewhere";
	return NULL;
}

/* The first directory of $RUNTIME_DIRECTORY, opened; -1 with *why set. */
static int openRuntimeDir(const char **why)
{
	const char *env = getenv("RUNTIME_DIRECTORY");
	char path[4096];
	struct stat st;
	size_t len;
	int fd;

	if (!env || env[0] != '/') {
		*why = "RUNTIME_DIRECTORY is not set to an absolute path";
		return -1;
	}
	/* systemd lists one directory per RuntimeDirectory= entry */
	len = strcspn(env, ":");
	if (len >= sizeof(path)) {
		*why = "RUNTIME_DIRECTORY is too long";
		return -1;
	}
	memcpy(path, env, len);
	path[len] = '\0';
	fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) {
		*why = strerror(errno);
		return -1;
	}
	if (fstat(fd, &st) != 0 || (*why = notOurOwn(&st, S_IFDIR)) != NULL) {
		if (!*why)
			*why = strerror(errno);
		close(fd);
		return -1;
	}
	return fd;
}

/* Whether the mapped file holds this build's header. */
static int ourLayout(const struct HttpdbKept *k)
{
	return __atomic_load_n(&k->magic, __ATOMIC_ACQUIRE) == HTTPDB_KEPT_MAGIC &&
	       k->size == sizeof(*k) && k->version == HTTPDB_KEPT_VERSION;
}

HttpdbLastRun httpdbKeptOpen(HttpdbModuleData *d)
{
	HttpdbLastRun last = HTTPDB_LAST_RUN_ENDED;
	const char *why = NULL;
	struct HttpdbKept *k;
	struct stat st;
	int dir, fd, fresh;

	dir = openRuntimeDir(&why);
	if (dir < 0)
		return noKeptState(why, NULL);
	fd = openat(dir, HTTPDB_KEPT_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	close(dir);
	if (fd < 0)
		return noKeptState(strerror(errno), HTTPDB_KEPT_FILE);
	if (fstat(fd, &st) != 0 || (why = notOurOwn(&st, S_IFREG)) != NULL) {
		if (!why)
			why = strerror(errno);
		close(fd);
		return noKeptState(why, HTTPDB_KEPT_FILE);
	}
	fresh = st.st_size == 0;
	if (!fresh && (size_t)st.st_size != sizeof(*k))
		goto another_layout;
	if (fresh && ftruncate(fd, sizeof(*k)) != 0)
		goto fail;
	k = mmap(NULL, sizeof(*k), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (k == MAP_FAILED)
		goto fail;
	if (fresh || !ourLayout(k)) {
		if (!fresh) {
			/* left by another build, or by a run killed before its
			 * header was complete: nothing in it can be read */
			munmap(k, sizeof(*k));
			goto another_layout;
		}
		goto header;
	}
	if (k->running)
		last = HTTPDB_LAST_RUN_DIED;
	goto mark;

another_layout:
	/* cut to nothing first: what is left of the old file reads as 0 */
	if (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(*k)) != 0)
		goto fail;
	k = mmap(NULL, sizeof(*k), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (k == MAP_FAILED)
		goto fail;
	ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
		    "kept state of another layout (%lld bytes) was made anew",
		    (long long)st.st_size);
	last = HTTPDB_LAST_RUN_UNKNOWN;
header:
	/* a kill before the header is complete leaves a file that the next
	 * start makes anew as not its own */
	k->size = sizeof(*k);
	k->version = HTTPDB_KEPT_VERSION;
	__atomic_store_n(&k->magic, HTTPDB_KEPT_MAGIC, __ATOMIC_RELEASE);
mark:
	close(fd);
	k->running = 1;
	d->kept = k;
	return last;

fail:
	why = strerror(errno);
	close(fd);
	return noKeptState(why, HTTPDB_KEPT_FILE);
}

void httpdbKeptClose(HttpdbModuleData *d)
{
	if (!d->kept)
		return;
	d->kept->running = 0;
	munmap(d->kept, sizeof(*d->kept));
	d->kept = NULL;
}

/* The first word of image index's net time section; 1 when it has none. */
static int netTimeOf(const HttpdbModuleData *d, unsigned index, uint32_t *netTime)
{
	ImageSections s;

	if (index >= d->imgDir[IPS_COM_F2C].num ||
	    imageSectionsLocate(d, index, 0, 0, &s) != SECTIONS_OK)
		return 1;
	*netTime = (uint32_t)imageSectionsNetTime(&s);
	return 0;
}

/* The slot word of a held image; an image without a net time is not kept
 * (nothing could tell it from a later one in its buffer). */
static uint64_t slotOf(const HttpdbModuleData *d, int valid, unsigned index)
{
	uint32_t netTime;

	if (!valid || netTimeOf(d, index, &netTime))
		return 0;
	return httpdbKeptSlot(index, netTime);
}

static void storeSlot(uint64_t *slot, uint64_t word)
{
	__atomic_store_n(slot, word, __ATOMIC_RELEASE);
}

void httpdbKeptSlots(HttpdbModuleData *d)
{
	struct HttpdbKept *k = d->kept;
	const BufShufState *s = &d->bufShuf;

	if (!k)
		return;
	storeSlot(&k->current, slotOf(d, s->currentValid, s->currentImgBuffer));
	storeSlot(&k->inFlight, slotOf(d, s->inFlightValid, s->inFlightImgBuffer));
}

void httpdbKeptEntering(HttpdbModuleData *d, unsigned index)
{
	if (d->kept)
		storeSlot(&d->kept->entering, slotOf(d, 1, index));
}

void httpdbKeptEntered(HttpdbModuleData *d)
{
	if (d->kept)
		storeSlot(&d->kept->entering, 0);
}

int httpdbKeptSlotHeld(const HttpdbModuleData *d, uint64_t slot, unsigned *index)
{
	unsigned i = (unsigned)(slot & HTTPDB_KEPT_SLOT_INDEX);
	uint32_t netTime;

	*index = i;
	if ((uint32_t)slot != (HTTPDB_KEPT_SLOT_VALID | i))
		return 0;
	/* read only while the CPU side holds it: the FPGA writes the others */
	if (!ipsComBufHeld(&d->imgDir[IPS_COM_F2C], i) || netTimeOf(d, i, &netTime))
		return 0;
	return netTime == (uint32_t)(slot >> 32);
}

void httpdbKeptAcqConfig(HttpdbModuleData *d)
{
	if (d->kept)
		memcpy(d->kept->acqConfig, d->acqConfig, sizeof(d->kept->acqConfig));
}
