/*
 * The server's state that outlives its process. A server killed in the
 * middle of a stream takes the images in its slots with it, and nobody
 * else knows them; nor does anybody send the acquisition block again. A
 * file in the server's runtime directory stays until reboot (the directory
 * is kept across restarts), so the next run finds both (leftover_images.c).
 * Only the server's user can make or change anything there: nothing of
 * another user's can pose as the state of an earlier run. One server at a
 * time holds the file (a lock for its whole run).
 *
 * The state itself is the server's own memory; the file is its copy,
 * mapped, with its space reserved before it is mapped. A file cut short or
 * removed under the running server would lose what the server holds at
 * its next kill: the server notices (a watch on the directory, and a look
 * at every store; a store into a cut file faults, and that is caught) and
 * writes the file anew from its memory. The file never ends the server.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_sections.h"
#include "kept_state.h"

_Static_assert(__atomic_always_lock_free(sizeof(uint64_t), 0),
	       "a slot word must be stored in one piece");

/* What can be wrong with the file while the server runs. */
typedef enum KeptDamage { KEPT_WHOLE, KEPT_CUT, KEPT_REMOVED } KeptDamage;

static const char *const damageText[] = { "whole", "cut short", "removed" };

/*
 * The kept state of this process (one: the file's flock lets a second open
 * fail), guarded by lock: the state itself (mem), the file that holds
 * its copy (fd, locked, in the directory dir), the file's mapping (null
 * while it has none), whether a store into it faulted (the page is memory
 * of the process's own since), whether the failure to write the file anew
 * was said, and the directory's watch. The SIGBUS handler reads page and
 * fd in the thread that holds the lock and stores (storing).
 */
static struct {
	pthread_mutex_t lock;
	struct HttpdbKept mem;
	int fd;
	int dir;
	int watch;
	char *page;
	size_t pageLen;
	int faulted;
	int said;
	int handler;
	struct sigaction oldBus;
} keptFile = { .lock = PTHREAD_MUTEX_INITIALIZER, .fd = -1, .dir = -1, .watch = -1 };

static _Thread_local volatile sig_atomic_t storing;

static HttpdbLastRun noKeptState(const char *fn, const char *why, const char *what)
{
	ipsLogPrint(IPS_LOG_WARNING, fn,
		    "no kept state (%s%s%s): images of a killed run are not found again",
		    what ? what : "", what ? ": " : "", why);
	return HTTPDB_LAST_RUN_UNKNOWN;
}

/*
 * Whether a SIGBUS is a store of this thread into the kept page that
 * faulted: at an address in the page, or (whatever address it names:
 * qemu-user names one a page off) while the file no longer covers the
 * page. Once the page is replaced, none is.
 */
static int keptPageFault(const siginfo_t *si)
{
	const char *at = si->si_addr, *page = keptFile.page;
	struct stat st;

	if (si->si_code <= 0 || !storing || !page || keptFile.faulted)
		return 0;
	if (at >= page && at < page + keptFile.pageLen)
		return 1;
	return fstat(keptFile.fd, &st) == 0 && st.st_size < (off_t)sizeof(struct HttpdbKept);
}

/*
 * A store into the kept page faults once the file was cut short under it
 * (a person, another build). The page is replaced by memory of the
 * process's own, where the store completes; the storer then writes the
 * file anew. Any other SIGBUS gets the action it had before.
 */
static void onSigbus(int sig, siginfo_t *si, void *uc)
{
	int saved = errno;

	(void)uc;
	if (keptPageFault(si) &&
	    mmap(keptFile.page, keptFile.pageLen, PROT_READ | PROT_WRITE,
		 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
		keptFile.faulted = 1;
		errno = saved;
		return;
	}
	/* a fault repeats on return, a signal sent must be sent again */
	sigaction(SIGBUS, &keptFile.oldBus, NULL);
	if (si->si_code <= 0)
		raise(sig);
	errno = saved;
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

/*
 * The first directory of $RUNTIME_DIRECTORY, opened, its path in path;
 * -1 with *why set.
 */
static int openRuntimeDir(char *path, size_t size, const char **why)
{
	const char *env = getenv("RUNTIME_DIRECTORY");
	struct stat st;
	size_t len;
	int fd;

	if (!env || env[0] != '/') {
		*why = "RUNTIME_DIRECTORY is not set to an absolute path";
		return -1;
	}
	/* systemd lists one directory per RuntimeDirectory= entry */
	len = strcspn(env, ":");
	if (len >= size) {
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
 * What the file of size bytes tells of the run before, its header in *h;
 * anything but this build's header of this size is made anew (*anew, and
 * *h a new header), with a line.
 */
static HttpdbLastRun lastRun(int fd, off_t size, int created, int *anew,
			     struct HttpdbKept *h)
{
	HttpdbLastRun last = HTTPDB_LAST_RUN_UNKNOWN;

	memset(h, 0, sizeof(*h));
	*anew = 1;
	if (size > 0 && pread(fd, h, sizeof(*h), 0) < 0)
		size = 0;	/* as good as cut short */
	if (created && size == 0) {
		/* made just now: the first start since the directory was made */
		last = HTTPDB_LAST_RUN_ENDED;
	} else if ((size_t)size == sizeof(*h) && ourLayout(h)) {
		*anew = 0;
		return h->running ? HTTPDB_LAST_RUN_DIED : HTTPDB_LAST_RUN_ENDED;
	} else if ((size_t)size < sizeof(*h) &&
		   !((size_t)size >= offsetof(struct HttpdbKept, running) &&
		     h->magic == HTTPDB_KEPT_MAGIC && h->size == (uint32_t)size)) {
		/* shorter than this build's and not a whole header of its own size */
		ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
			    "kept state cut short (%lld of %u bytes): what the last run held is not known and stays held",
			    (long long)size, (unsigned)sizeof(*h));
	} else {
		ipsLogPrint(IPS_LOG_WARNING, "moduleInit",
			    "kept state of another layout (%lld bytes) was made anew",
			    (long long)size);
	}
	memset(h, 0, sizeof(*h));
	h->magic = HTTPDB_KEPT_MAGIC;
	h->size = sizeof(*h);
	h->version = HTTPDB_KEPT_VERSION;
	return last;
}

static int installSigbusHandler(void)
{
	struct sigaction sa;

	if (keptFile.handler)
		return 0;
	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = onSigbus;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	if (sigaction(SIGBUS, &sa, &keptFile.oldBus) != 0)
		return errno;
	keptFile.handler = 1;
	return 0;
}

/* Stores of this thread into the page, which the SIGBUS handler may catch. */
static void storingInPage(int on)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	storing = on;
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

static void unmapPage(void)
{
	if (keptFile.page)
		munmap(keptFile.page, sizeof(struct HttpdbKept));
	keptFile.page = NULL;
	keptFile.faulted = 0;
}

/*
 * Lock held: the file's space reserved, the file mapped and the state
 * copied into it, the magic last (a kill before that leaves a file the
 * next start makes anew); 0, or the errno of the step that failed (the
 * file then has no mapping).
 */
static int mapFile(void)
{
	const size_t magic = sizeof(keptFile.mem.magic);
	struct HttpdbKept *k;
	int err;

	unmapPage();
	err = installSigbusHandler();
	if (err)
		return err;
	/* a store into a hole of a full file system would fault */
	err = posix_fallocate(keptFile.fd, 0, sizeof(*k));
	if (err)
		return err;
	k = mmap(NULL, sizeof(*k), PROT_READ | PROT_WRITE, MAP_SHARED, keptFile.fd, 0);
	if (k == MAP_FAILED)
		return errno;
	keptFile.page = (char *)k;
	storingInPage(1);
	memcpy(keptFile.page + magic, (const char *)&keptFile.mem + magic, sizeof(*k) - magic);
	__atomic_store_n(&k->magic, keptFile.mem.magic, __ATOMIC_RELEASE);
	storingInPage(0);
	return 0;
}

/*
 * Lock held: why the file no longer holds the state, if it does not. A
 * store into it faulted or it is shorter than the state: cut short; the
 * name no longer leads to it: removed.
 */
static KeptDamage fileDamage(void)
{
	struct stat st, at;

	if (fstat(keptFile.fd, &st) != 0)
		return KEPT_CUT;
	if (st.st_nlink == 0 ||
	    fstatat(keptFile.dir, HTTPDB_KEPT_FILE, &at, AT_SYMLINK_NOFOLLOW) != 0 ||
	    at.st_dev != st.st_dev || at.st_ino != st.st_ino)
		return KEPT_REMOVED;
	if (!keptFile.page || keptFile.faulted || st.st_size < (off_t)sizeof(struct HttpdbKept))
		return KEPT_CUT;
	return KEPT_WHOLE;
}

/*
 * Lock held: the file made anew from the state; a removed one is made again
 * under its name (never over another file put there), and locked. 0, or
 * the errno of the step that failed.
 */
static int writeAnew(KeptDamage damage)
{
	int fd;

	if (damage == KEPT_REMOVED) {
		unmapPage();
		fd = openat(keptFile.dir, HTTPDB_KEPT_FILE,
			    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd < 0)
			return errno;
		if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
			int err = errno;

			close(fd);
			return err;
		}
		close(keptFile.fd);
		keptFile.fd = fd;
	} else {
		/* what is left of a cut file may keep its magic: cut to nothing
		 * first, so that the file reads as whole only once written */
		unmapPage();
		if (ftruncate(keptFile.fd, 0) != 0)
			return errno;
	}
	return mapFile();
}

/*
 * Lock held: a file found cut short or removed is written anew, with one
 * line; where it cannot be, that is said once (a kill then loses what the
 * server holds) and it is tried again at the next store.
 */
static void keepFileWhole(void)
{
	KeptDamage damage = fileDamage();
	char why[160];
	int err;

	if (damage == KEPT_WHOLE)
		return;
	err = writeAnew(damage);
	if (!err) {
		keptFile.said = 0;
		ipsLogPrint(IPS_LOG_WARNING, "keptState", "kept state (%s) %s: written anew",
			    HTTPDB_KEPT_FILE, damageText[damage]);
		return;
	}
	if (keptFile.said)
		return;
	keptFile.said = 1;
	snprintf(why, sizeof(why), "%s, not written anew: %s", damageText[damage],
		 strerror(err));
	noKeptState("keptState", why, HTTPDB_KEPT_FILE);
}

/*
 * Lock held: len bytes of the state at off from src, in memory and in the
 * file; a slot word in one store.
 */
static void put(size_t off, const void *src, size_t len)
{
	memcpy((char *)&keptFile.mem + off, src, len);
	if (!keptFile.page || keptFile.faulted)
		return;
	storingInPage(1);
	if (len == sizeof(uint64_t))
		__atomic_store_n((uint64_t *)(void *)(keptFile.page + off),
				 *(const uint64_t *)src, __ATOMIC_RELEASE);
	else
		memcpy(keptFile.page + off, src, len);
	storingInPage(0);
}

/* Watches the directory for a change to the file, which the HTTP loop checks. */
static void watchDir(const char *path)
{
	keptFile.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (keptFile.watch < 0)
		return;	/* the stores still look */
	if (inotify_add_watch(keptFile.watch, path,
			      IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
			      IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
		close(keptFile.watch);
		keptFile.watch = -1;
	}
}

HttpdbLastRun httpdbKeptOpen(HttpdbModuleData *d)
{
	HttpdbLastRun last;
	const char *why = NULL;
	char path[4096];
	struct stat st;
	int dir, fd, created, anew, err;

	dir = openRuntimeDir(path, sizeof(path), &why);
	if (dir < 0)
		return noKeptState("moduleInit", why, NULL);
	fd = openKeptFile(dir, &created);
	if (fd < 0) {
		why = strerror(errno);
		goto fail;
	}
	if (fstat(fd, &st) != 0 || (why = notOurOwn(&st, S_IFREG)) != NULL) {
		if (!why)
			why = strerror(errno);
		goto fail;
	}
	/* a server that runs holds it: its file and its registration stay */
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		int running = errno == EWOULDBLOCK;

		noKeptState("moduleInit", running ? "held by another server that runs" :
			    strerror(errno), HTTPDB_KEPT_FILE);
		close(fd);
		close(dir);
		return running ? HTTPDB_LAST_RUN_RUNNING : HTTPDB_LAST_RUN_UNKNOWN;
	}
	/* the size now that no other server changes it */
	if (fstat(fd, &st) != 0) {
		why = strerror(errno);
		goto fail;
	}

	pthread_mutex_lock(&keptFile.lock);
	last = lastRun(fd, st.st_size, created, &anew, &keptFile.mem);
	keptFile.mem.running = 1;
	keptFile.fd = fd;
	keptFile.dir = dir;
	keptFile.pageLen = (size_t)sysconf(_SC_PAGESIZE);
	keptFile.said = 0;
	d->kept = &keptFile.mem;
	/* cut to nothing first: what is left of the old file reads as 0 */
	err = anew && ftruncate(fd, 0) != 0 ? errno : mapFile();
	if (err) {
		/* the header read is the state all the same; a kill of this
		 * run must not look like a clean exit to the next start */
		(void)!ftruncate(fd, 0);
		keptFile.said = 1;
		noKeptState("moduleInit", strerror(err), HTTPDB_KEPT_FILE);
	}
	pthread_mutex_unlock(&keptFile.lock);
	watchDir(path);
	return last;

fail:
	if (fd >= 0)
		close(fd);
	close(dir);
	return noKeptState("moduleInit", why, HTTPDB_KEPT_FILE);
}

void httpdbKeptClose(HttpdbModuleData *d)
{
	const uint32_t ended = 0;

	pthread_mutex_lock(&keptFile.lock);
	if (!d->kept) {
		pthread_mutex_unlock(&keptFile.lock);
		return;
	}
	put(offsetof(struct HttpdbKept, running), &ended, sizeof(ended));
	keepFileWhole();
	unmapPage();
	if (keptFile.handler)
		sigaction(SIGBUS, &keptFile.oldBus, NULL);
	keptFile.handler = 0;
	if (keptFile.watch >= 0)
		close(keptFile.watch);
	close(keptFile.fd);
	close(keptFile.dir);
	keptFile.watch = keptFile.fd = keptFile.dir = -1;
	__atomic_store_n(&d->kept, NULL, __ATOMIC_RELAXED);
	pthread_mutex_unlock(&keptFile.lock);
}

int httpdbKeptWatchFd(const HttpdbModuleData *d)
{
	return d->kept ? keptFile.watch : -1;
}

void httpdbKeptCheck(HttpdbModuleData *d)
{
	char events[4096];

	/* what changed is looked at, not read from the events */
	while (read(keptFile.watch, events, sizeof(events)) > 0)
		;
	pthread_mutex_lock(&keptFile.lock);
	/* a file that could not be written anew is tried at the next store:
	 * the tries' own changes must not wake this again and again */
	if (d->kept && !keptFile.said)
		keepFileWhole();
	pthread_mutex_unlock(&keptFile.lock);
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

/* Keeps the slot words at the offsets (0: none) and the file whole. */
static void keepSlots(HttpdbModuleData *d, size_t off1, uint64_t w1, size_t off2, uint64_t w2)
{
	pthread_mutex_lock(&keptFile.lock);
	if (d->kept) {
		put(off1, &w1, sizeof(w1));
		if (off2)
			put(off2, &w2, sizeof(w2));
		keepFileWhole();
	}
	pthread_mutex_unlock(&keptFile.lock);
}

/* Whether d has kept state; looked at again under the lock. */
static int hasKept(const HttpdbModuleData *d)
{
	return __atomic_load_n(&d->kept, __ATOMIC_RELAXED) != NULL;
}

void httpdbKeptSlots(HttpdbModuleData *d)
{
	const BufShufState *s = &d->bufShuf;

	if (!hasKept(d))
		return;
	keepSlots(d, offsetof(struct HttpdbKept, current),
		  slotOf(d, s->currentValid, s->currentImgBuffer),
		  offsetof(struct HttpdbKept, inFlight),
		  slotOf(d, s->inFlightValid, s->inFlightImgBuffer));
}

void httpdbKeptEntering(HttpdbModuleData *d, unsigned index)
{
	if (hasKept(d))
		keepSlots(d, offsetof(struct HttpdbKept, entering), slotOf(d, 1, index), 0, 0);
}

void httpdbKeptEntered(HttpdbModuleData *d)
{
	if (hasKept(d))
		keepSlots(d, offsetof(struct HttpdbKept, entering), 0, 0, 0);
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

/* Keeps an acquisition block and the file whole. */
static void keepAcqConfig(HttpdbModuleData *d, const uint8_t *block)
{
	pthread_mutex_lock(&keptFile.lock);
	if (d->kept) {
		put(offsetof(struct HttpdbKept, acqConfig), block, IPS_ACQ_CONFIG_LEN);
		keepFileWhole();
	}
	pthread_mutex_unlock(&keptFile.lock);
}

void httpdbKeptAcqConfig(HttpdbModuleData *d)
{
	if (hasKept(d))
		keepAcqConfig(d, d->acqConfig);
}

void httpdbKeptForgetAcqConfig(HttpdbModuleData *d)
{
	static const uint8_t none[IPS_ACQ_CONFIG_LEN];

	if (hasKept(d))
		keepAcqConfig(d, none);
}
