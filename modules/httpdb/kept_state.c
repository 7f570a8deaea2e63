/*
 * The server's state that outlives its process. A server killed in the
 * middle of a stream takes the images in its slots with it, and nobody
 * else knows them; nor does anybody send the acquisition block again. A
 * file in the server's runtime directory stays until reboot (the directory
 * is kept across restarts), so the next run finds both (leftover_images.c).
 * Only the server's user can make or change anything there: nothing of
 * another user's can pose as the state of an earlier run. One server at a
 * time holds the file (a lock for its whole run); its space is reserved
 * before it is mapped, and a store that faults all the same (the file cut
 * short under it) is caught: the file never ends the server.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_sections.h"
#include "kept_state.h"

_Static_assert(__atomic_always_lock_free(sizeof(uint64_t), 0),
	       "a slot word must be stored in one piece");

/*
 * The kept file this process holds, for the SIGBUS handler: its page
 * (null while none is mapped), the descriptor that holds the lock, and
 * whether a store into it faulted (1) and that was said (2). One per
 * process: the lock lets a second open of the file fail.
 */
static struct {
	char *page;
	size_t pageLen;
	int fd;
	int lost;
	struct sigaction oldBus;
} keptFile = { .fd = -1 };

static HttpdbLastRun noKeptState(const char *fn, const char *why, const char *what)
{
	ipsLogPrint(IPS_LOG_WARNING, fn,
		    "no kept state (%s%s%s): images of a killed run are not found again",
		    what ? what : "", what ? ": " : "", why);
	return HTTPDB_LAST_RUN_UNKNOWN;
}

/*
 * Whether a SIGBUS is a store into the kept page that faulted: at an
 * address in the page, or (whatever address it names: qemu-user names one
 * a page off) while the file no longer covers the page. Once the page is
 * replaced, none is.
 */
static int keptPageFault(const siginfo_t *si, const char *page)
{
	const char *at = si->si_addr;
	struct stat st;

	if (si->si_code <= 0 || !page || __atomic_load_n(&keptFile.lost, __ATOMIC_RELAXED))
		return 0;
	if (at >= page && at < page + keptFile.pageLen)
		return 1;
	return fstat(keptFile.fd, &st) == 0 && st.st_size < (off_t)sizeof(struct HttpdbKept);
}

/*
 * A store into the kept page faults once the file was cut short under it
 * (a person, another build). The page is replaced by memory of the
 * process's own, where this and every later store go unseen, and the file
 * is cut to nothing, so that a start after a kill does not trust it. Any
 * other SIGBUS gets the action it had before.
 */
static void onSigbus(int sig, siginfo_t *si, void *uc)
{
	char *page = __atomic_load_n(&keptFile.page, __ATOMIC_ACQUIRE);
	int saved = errno, none = 0;

	(void)uc;
	if (keptPageFault(si, page) &&
	    mmap(page, keptFile.pageLen, PROT_READ | PROT_WRITE,
		 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
		(void)!ftruncate(keptFile.fd, 0);
		__atomic_compare_exchange_n(&keptFile.lost, &none, 1, 0, __ATOMIC_RELEASE,
					    __ATOMIC_RELAXED);
		errno = saved;
		return;
	}
	/* a fault repeats on return, a signal sent must be sent again */
	sigaction(SIGBUS, &keptFile.oldBus, NULL);
	if (si->si_code <= 0)
		raise(sig);
	errno = saved;
}

/* Says once that the kept state was lost while the server ran. */
static void sayIfLost(void)
{
	int lost = 1;

	if (__atomic_compare_exchange_n(&keptFile.lost, &lost, 2, 0, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		noKeptState("httpdbKeptSlots", "the file was cut short while the server ran",
			    HTTPDB_KEPT_FILE);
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

/* The kept file in dir, opened; *created when this call made it. */
static int openKeptFile(int dir, int *created)
{
	int fd;

	*created = 0;
	for (;;) {
		fd = openat(dir, HTTPDB_KEPT_FILE, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
		if (fd >= 0 || errno != ENOENT)
			return fd;
		fd = openat(dir, HTTPDB_KEPT_FILE,
			    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0 || errno != EEXIST) {
			*created = fd >= 0;
			return fd;
		}
	}
}

/* Whether h is this build's header. */
static int ourLayout(const struct HttpdbKept *h)
{
	return h->magic == HTTPDB_KEPT_MAGIC && h->size == sizeof(*h) &&
	       h->version == HTTPDB_KEPT_VERSION;
}

/*
 * What the file of size bytes tells of the run before; anything but this
 * build's header of this size is made anew (*anew), with a line.
 */
static HttpdbLastRun lastRun(int fd, off_t size, int created, int *anew)
{
	struct HttpdbKept h;

	memset(&h, 0, sizeof(h));
	*anew = 1;
	/* made just now: the first start since the directory was made */
	if (created && size == 0)
		return HTTPDB_LAST_RUN_ENDED;
	if (size > 0 && pread(fd, &h, sizeof(h), 0) < 0)
		size = 0;	/* as good as cut short */
	if ((size_t)size == sizeof(h) && ourLayout(&h)) {
		*anew = 0;
		return h.running ? HTTPDB_LAST_RUN_DIED : HTTPDB_LAST_RUN_ENDED;
	}
	/* shorter than this build's and not a whole header of its own size */
	if ((size_t)size < sizeof(h) &&
	    !((size_t)size >= offsetof(struct HttpdbKept, running) &&
	      h.magic == HTTPDB_KEPT_MAGIC && h.size == (uint32_t)size))
		ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
			    "kept state cut short (%lld of %u bytes): what the last run held is not known and stays held",
			    (long long)size, (unsigned)sizeof(h));
	else
		ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
			    "kept state of another layout (%lld bytes) was made anew",
			    (long long)size);
	return HTTPDB_LAST_RUN_UNKNOWN;
}

/* Maps the locked file, whose space is reserved; null on failure. */
static struct HttpdbKept *mapLockedFile(int fd, int anew)
{
	struct sigaction sa;
	struct HttpdbKept *k;
	int err;

	/* cut to nothing first: what is left of the old file reads as 0 */
	if (anew && ftruncate(fd, 0) != 0)
		return NULL;
	/* a store into a hole of a full file system would fault */
	err = posix_fallocate(fd, 0, sizeof(*k));
	if (err) {
		errno = err;
		return NULL;
	}
	k = mmap(NULL, sizeof(*k), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (k == MAP_FAILED)
		return NULL;

	keptFile.fd = fd;
	keptFile.pageLen = (size_t)sysconf(_SC_PAGESIZE);
	keptFile.lost = 0;
	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = onSigbus;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	if (sigaction(SIGBUS, &sa, &keptFile.oldBus) != 0) {
		munmap(k, sizeof(*k));
		return NULL;
	}
	__atomic_store_n(&keptFile.page, (char *)k, __ATOMIC_RELEASE);
	return k;
}

HttpdbLastRun httpdbKeptOpen(HttpdbModuleData *d)
{
	HttpdbLastRun last = HTTPDB_LAST_RUN_UNKNOWN;
	const char *why = NULL;
	struct HttpdbKept *k;
	struct stat st;
	int dir, fd, created, anew = 1;

	dir = openRuntimeDir(&why);
	if (dir < 0)
		return noKeptState("moduleInit", why, NULL);
	fd = openKeptFile(dir, &created);
	close(dir);
	if (fd < 0)
		return noKeptState("moduleInit", strerror(errno), HTTPDB_KEPT_FILE);
	if (fstat(fd, &st) != 0 || (why = notOurOwn(&st, S_IFREG)) != NULL) {
		if (!why)
			why = strerror(errno);
		close(fd);
		return noKeptState("moduleInit", why, HTTPDB_KEPT_FILE);
	}
	/* a server that runs holds it: its file and its registration stay */
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		int running = errno == EWOULDBLOCK;

		why = running ? "held by another server that runs" : strerror(errno);
		close(fd);
		noKeptState("moduleInit", why, HTTPDB_KEPT_FILE);
		return running ? HTTPDB_LAST_RUN_RUNNING : HTTPDB_LAST_RUN_UNKNOWN;
	}
	/* the size now that no other server changes it */
	if (fstat(fd, &st) != 0)
		goto fail;
	last = lastRun(fd, st.st_size, created, &anew);
	k = mapLockedFile(fd, anew);
	if (!k)
		goto fail;
	if (anew) {
		/* a kill before the header is complete leaves a file that
		 * the next start makes anew */
		k->size = sizeof(*k);
		k->version = HTTPDB_KEPT_VERSION;
		__atomic_store_n(&k->magic, HTTPDB_KEPT_MAGIC, __ATOMIC_RELEASE);
	}
	k->running = 1;
	d->kept = k;
	return last;

fail:
	why = strerror(errno);
	/* a kill of this run, which keeps nothing, must not look like a
	 * clean exit to the next start */
	(void)!ftruncate(fd, 0);
	close(fd);
	noKeptState("moduleInit", why, HTTPDB_KEPT_FILE);
	return last;
}

void httpdbKeptClose(HttpdbModuleData *d)
{
	struct HttpdbKept *k = d->kept;

	if (!k)
		return;
	k->running = 0;
	sayIfLost();
	__atomic_store_n(&keptFile.page, NULL, __ATOMIC_RELEASE);
	sigaction(SIGBUS, &keptFile.oldBus, NULL);
	munmap(k, sizeof(*k));
	close(keptFile.fd);
	keptFile.fd = -1;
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
	sayIfLost();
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
	if (!d->kept)
		return;
	memcpy(d->kept->acqConfig, d->acqConfig, sizeof(d->kept->acqConfig));
	sayIfLost();
}
