/*
 * Preloadable stand-in for the device node /dev/zoq_pcie_drv: opening that
 * path connects to the FPGA simulator daemon, and read, write, ioctl, mmap,
 * poll and close on the descriptor become requests to the driver the daemon
 * hosts. Programs keep calling the ordinary system calls.
 *
 * The descriptor handed out is the connection that stands for the open file
 * (the daemon releases the file when it closes). Requests travel on extra
 * connections bound to the same open file, one request at a time each, so a
 * read blocked in one thread never holds up an ioctl of another. The shared
 * memory file of the daemon comes with each open, and mmap maps it at the
 * offset the driver's own mmap operation chose for the object, with the
 * protection and type the driver accepted.
 *
 * Built without sanitizers: it is preloaded into programs that may not be
 * instrumented.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include "zoq_fpga_proto.h"
#include "zoq_pcie_drv_ioctl.h"
#include "kstub/kstub.h"

#define EXPORT __attribute__((visibility("default")))

#define MAX_FILES	64
#define POOL_MAX	8
#define READ_MAX	4096u

struct devFile {
	int used;
	int fd;			/* the descriptor the program holds */
	uint32_t fileId;
	int shmFd;		/* the daemon's shared file, for mmap */
	int pool[POOL_MAX];	/* idle request connections */
	int poolLen;
};

static struct {
	pthread_mutex_t lock;
	struct devFile files[MAX_FILES];
	int openFiles;		/* used entries; read without the lock */
	long pageSize;
} g = { .lock = PTHREAD_MUTEX_INITIALIZER };
/* g.files is zero-initialised: no entry is used before any constructor */

/* The next definitions of the calls replaced here. */
static struct {
	int (*open)(const char *, int, ...);
	int (*open64)(const char *, int, ...);
	int (*openat)(int, const char *, int, ...);
	int (*openat64)(int, const char *, int, ...);
	int (*open_2)(const char *, int);
	int (*open64_2)(const char *, int);
	int (*openat_2)(int, const char *, int);
	int (*openat64_2)(int, const char *, int);
	ssize_t (*read)(int, void *, size_t);
	ssize_t (*write)(int, const void *, size_t);
	int (*ioctl)(int, unsigned long, ...);
	void *(*mmap)(void *, size_t, int, int, int, off_t);
	void *(*mmap64)(void *, size_t, int, int, int, off64_t);
	int (*close)(int);
	int (*poll)(struct pollfd *, nfds_t, int);
	int (*ppoll)(struct pollfd *, nfds_t, const struct timespec *,
		     const sigset_t *);
} next;

static pthread_once_t resolveOnce = PTHREAD_ONCE_INIT;

static void resolve(void)
{
#define NEXT(field, name) \
	*(void **)(&next.field) = dlsym(RTLD_NEXT, name)
	NEXT(open, "open");
	NEXT(open64, "open64");
	NEXT(openat, "openat");
	NEXT(openat64, "openat64");
	NEXT(open_2, "__open_2");
	NEXT(open64_2, "__open64_2");
	NEXT(openat_2, "__openat_2");
	NEXT(openat64_2, "__openat64_2");
	NEXT(read, "read");
	NEXT(write, "write");
	NEXT(ioctl, "ioctl");
	NEXT(mmap, "mmap");
	NEXT(mmap64, "mmap64");
	NEXT(close, "close");
	NEXT(poll, "poll");
	NEXT(ppoll, "ppoll");
#undef NEXT
}

static void resolveNext(void)
{
	pthread_once(&resolveOnce, resolve);
}

static int isDevicePath(const char *path)
{
	return path && strcmp(path, ZPD_DEVICE_PATH) == 0;
}

static void closeQuiet(int fd)
{
	int saved = errno;

	resolveNext();
	next.close(fd);
	errno = saved;
}

/* ---- table of open device files ---------------------------------------- */

static struct devFile *findLocked(int fd)
{
	int i;

	if (fd < 0)
		return NULL;
	for (i = 0; i < MAX_FILES; i++)
		if (g.files[i].used && g.files[i].fd == fd)
			return &g.files[i];
	return NULL;
}

static int isDevFd(int fd, uint32_t *fileId)
{
	struct devFile *f;
	int found;

	/* every read and write of the program passes here: no lock while
	 * the device is not open at all */
	if (__atomic_load_n(&g.openFiles, __ATOMIC_ACQUIRE) == 0)
		return 0;
	pthread_mutex_lock(&g.lock);
	f = findLocked(fd);
	found = f != NULL;
	if (f && fileId)
		*fileId = f->fileId;
	pthread_mutex_unlock(&g.lock);
	return found;
}

/* In a forked child the idle connections are the parent's: drop them. */
static void atforkChild(void)
{
	int i, k;

	for (i = 0; i < MAX_FILES; i++) {
		for (k = 0; k < g.files[i].poolLen; k++)
			closeQuiet(g.files[i].pool[k]);
		g.files[i].poolLen = 0;
	}
	pthread_mutex_init(&g.lock, NULL);
}

__attribute__((constructor)) static void preloadInit(void)
{
	pthread_atfork(NULL, NULL, atforkChild);
}

/* ---- request connections ------------------------------------------------ */

static int takeConn(int fd, uint32_t *fileId)
{
	struct devFile *f;
	int conn = -1, err;
	ZfsMsg m;

	pthread_mutex_lock(&g.lock);
	f = findLocked(fd);
	if (!f) {
		pthread_mutex_unlock(&g.lock);
		return -EBADF;
	}
	*fileId = f->fileId;
	if (f->poolLen > 0)
		conn = f->pool[--f->poolLen];
	pthread_mutex_unlock(&g.lock);
	if (conn >= 0)
		return conn;

	/* a new connection bound to the same open file */
	conn = zfsConnect(zfsSocketPath());
	if (conn < 0)
		return -EIO;
	memset(&m, 0, sizeof(m));
	m.op = ZFS_OP_ATTACH;
	m.arg[0] = *fileId;
	err = zfsSend(conn, &m, NULL, 0, -1);
	if (!err)
		err = zfsRecv(conn, &m, NULL, 0, NULL, NULL);
	if (err || m.result < 0) {
		closeQuiet(conn);
		return -EIO;
	}
	return conn;
}

static void giveConn(int fd, uint32_t fileId, int conn)
{
	struct devFile *f;

	pthread_mutex_lock(&g.lock);
	f = findLocked(fd);
	if (f && f->fileId == fileId && f->poolLen < POOL_MAX) {
		f->pool[f->poolLen++] = conn;
		conn = -1;
	}
	pthread_mutex_unlock(&g.lock);
	if (conn >= 0)
		closeQuiet(conn);
}

/*
 * One request on the open file behind fd. The answer's payload goes to
 * buf. Returns the daemon's result (>= 0 or -errno); a broken connection is
 * -EIO.
 */
static int request(int fd, ZfsMsg *m, const void *payload, size_t len,
		   void *buf, size_t cap, size_t *got)
{
	uint32_t fileId;
	uint32_t op = m->op;
	int conn, err;

	conn = takeConn(fd, &fileId);
	if (conn < 0)
		return conn;
	err = zfsSend(conn, m, payload, len, -1);
	if (!err)
		err = zfsRecv(conn, m, buf, cap, got, NULL);
	if (err || m->op != op) {
		closeQuiet(conn);
		return -EIO;
	}
	giveConn(fd, fileId, conn);
	return m->result;
}

static long setErrno(long result)
{
	if (result >= 0)
		return result;
	errno = (int)-result;
	return -1;
}

/* ---- open and close ----------------------------------------------------- */

/* A file opened read-only maps the shared file through a read-only
 * descriptor: its mappings can never be made writable, as on the camera. */
static int shmForAccess(int shm, int flags)
{
	char path[32];
	int ro;

	if ((flags & O_ACCMODE) != O_RDONLY)
		return shm;
	snprintf(path, sizeof(path), "/proc/self/fd/%d", shm);
	ro = next.open(path, O_RDONLY | O_CLOEXEC);
	closeQuiet(shm);
	return ro;
}

static int devOpen(int flags)
{
	struct devFile *f;
	int sock, shm = -1, err, i;
	ZfsMsg m;

	sock = zfsConnect(zfsSocketPath());
	if (sock < 0) {
		/* no simulator: as if the driver had never made its node */
		errno = ENOENT;
		return -1;
	}
	/* the descriptor carries the open file's flags for fcntl and read */
	if (!(flags & O_CLOEXEC))
		fcntl(sock, F_SETFD, 0);
	if (flags & O_NONBLOCK)
		fcntl(sock, F_SETFL, O_NONBLOCK);

	memset(&m, 0, sizeof(m));
	m.op = ZFS_OP_OPEN;
	m.arg[0] = (uint32_t)flags;
	err = zfsSend(sock, &m, NULL, 0, -1);
	if (!err)
		err = zfsRecv(sock, &m, NULL, 0, NULL, &shm);
	if (!err && m.result < 0)
		err = m.result;
	if (!err && shm >= 0)
		shm = shmForAccess(shm, flags);
	if (!err && shm < 0)
		err = -EIO;
	if (err) {
		if (shm >= 0)
			closeQuiet(shm);
		closeQuiet(sock);
		errno = err == -ECONNRESET ? EIO : -err;
		return -1;
	}

	/* each open brings the shared file: a program may meet another
	 * daemon after the first has gone */
	pthread_mutex_lock(&g.lock);
	g.pageSize = (long)m.arg[1];
	f = NULL;
	for (i = 0; i < MAX_FILES && !f; i++)
		if (!g.files[i].used)
			f = &g.files[i];
	if (f) {
		f->used = 1;
		f->fd = sock;
		f->fileId = m.arg[0];
		f->shmFd = shm;
		shm = -1;
		f->poolLen = 0;
		__atomic_add_fetch(&g.openFiles, 1, __ATOMIC_RELEASE);
	}
	pthread_mutex_unlock(&g.lock);
	if (shm >= 0)
		closeQuiet(shm);
	if (!f) {
		closeQuiet(sock);
		errno = EMFILE;
		return -1;
	}
	return sock;
}

EXPORT int close(int fd)
{
	struct devFile *f;
	int pool[POOL_MAX + 1], n = 0, k;

	resolveNext();
	pthread_mutex_lock(&g.lock);
	f = findLocked(fd);
	if (f) {
		/* mappings made through it stay valid */
		pool[POOL_MAX] = f->shmFd;
		n = f->poolLen;
		memcpy(pool, f->pool, sizeof(int) * (size_t)n);
		f->poolLen = 0;
		f->used = 0;
		__atomic_sub_fetch(&g.openFiles, 1, __ATOMIC_RELEASE);
	}
	pthread_mutex_unlock(&g.lock);
	for (k = 0; k < n; k++)
		closeQuiet(pool[k]);
	if (f)
		closeQuiet(pool[POOL_MAX]);
	return next.close(fd);
}

/* The mode argument exists only with O_CREAT or O_TMPFILE. */
#define MODE_ARG(flags, mode)						\
	do {								\
		if ((flags) & (O_CREAT | __O_TMPFILE)) {		\
			va_list ap;					\
			va_start(ap, flags);				\
			mode = va_arg(ap, mode_t);			\
			va_end(ap);					\
		}							\
	} while (0)

/* open and open64 differ only in the next definition they fall back to. */
#define DEFINE_OPEN(name)						\
	EXPORT int name(const char *path, int flags, ...)		\
	{								\
		mode_t mode = 0;					\
									\
		MODE_ARG(flags, mode);					\
		resolveNext();						\
		if (isDevicePath(path))					\
			return devOpen(flags);				\
		return next.name(path, flags, mode);			\
	}

#define DEFINE_OPENAT(name)						\
	EXPORT int name(int dirfd, const char *path, int flags, ...)	\
	{								\
		mode_t mode = 0;					\
									\
		MODE_ARG(flags, mode);					\
		resolveNext();						\
		if (isDevicePath(path))					\
			return devOpen(flags);				\
		return next.name(dirfd, path, flags, mode);		\
	}

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

/* The fortified entry points that _FORTIFY_SOURCE builds call. */
EXPORT int __open_2(const char *path, int flags)
{
	resolveNext();
	return isDevicePath(path) ? devOpen(flags) : next.open_2(path, flags);
}

EXPORT int __open64_2(const char *path, int flags)
{
	resolveNext();
	return isDevicePath(path) ? devOpen(flags) : next.open64_2(path, flags);
}

EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
	resolveNext();
	return isDevicePath(path) ? devOpen(flags)
				  : next.openat_2(dirfd, path, flags);
}

EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
	resolveNext();
	return isDevicePath(path) ? devOpen(flags)
				  : next.openat64_2(dirfd, path, flags);
}

/* ---- file operations ------------------------------------------------------ */

EXPORT ssize_t read(int fd, void *buf, size_t count)
{
	uint8_t bytes[READ_MAX];
	size_t got = 0;
	ZfsMsg m;
	int fl, r;

	resolveNext();
	if (!isDevFd(fd, NULL))
		return next.read(fd, buf, count);

	/* O_NONBLOCK set with open or fcntl lives on the descriptor itself */
	fl = fcntl(fd, F_GETFL);
	memset(&m, 0, sizeof(m));
	m.op = ZFS_OP_READ;
	m.arg[0] = (uint32_t)(count < READ_MAX ? count : READ_MAX);
	m.arg[1] = fl >= 0 && (fl & O_NONBLOCK);
	r = request(fd, &m, NULL, 0, bytes, sizeof(bytes), &got);
	if (r > 0) {
		if ((size_t)r > got || (size_t)r > count)
			return setErrno(-EIO);
		memcpy(buf, bytes, (size_t)r);
	}
	return setErrno(r);
}

EXPORT ssize_t write(int fd, const void *buf, size_t count)
{
	ZfsMsg m;

	resolveNext();
	if (!isDevFd(fd, NULL))
		return next.write(fd, buf, count);
	memset(&m, 0, sizeof(m));
	m.op = ZFS_OP_WRITE;
	m.arg[0] = (uint32_t)(count < UINT32_MAX ? count : UINT32_MAX);
	return setErrno(request(fd, &m, NULL, 0, NULL, 0, NULL));
}

static int devIoctl(int fd, unsigned long req, void *arg)
{
	uint8_t block[ZFS_IOCTL_BLOCK];
	size_t got = 0;
	ZfsMsg m;
	int r;

	/* only the 256-byte block travels; other sizes the driver refuses */
	memset(&m, 0, sizeof(m));
	memset(block, 0, sizeof(block));
	m.op = ZFS_OP_IOCTL;
	m.arg[0] = (uint32_t)req;
	m.arg[1] = arg == NULL;
	if (arg && _IOC_SIZE(req) == ZFS_IOCTL_BLOCK)
		memcpy(block, arg, sizeof(block));
	r = request(fd, &m, block, sizeof(block), block, sizeof(block), &got);
	if (r == 0 && arg && (_IOC_DIR(req) & _IOC_READ) &&
	    _IOC_SIZE(req) == ZFS_IOCTL_BLOCK && got == sizeof(block))
		memcpy(arg, block, sizeof(block));
	return (int)setErrno(r);
}

EXPORT int ioctl(int fd, unsigned long req, ...)
{
	va_list ap;
	void *arg;

	va_start(ap, req);
	arg = va_arg(ap, void *);
	va_end(ap);
	resolveNext();
	if (!isDevFd(fd, NULL))
		return next.ioctl(fd, req, arg);
	return devIoctl(fd, req, arg);
}

static void *devMmap(void *addr, size_t len, int prot, int flags, int fd,
		     off64_t off)
{
	struct devFile *f;
	uint64_t pgoff, shmOff;
	long page;
	int shm;
	ZfsMsg m;
	int r;

	pthread_mutex_lock(&g.lock);
	page = g.pageSize;
	f = findLocked(fd);
	shm = f ? f->shmFd : -1;
	pthread_mutex_unlock(&g.lock);
	if (page <= 0 || shm < 0 || off < 0 || off % page != 0) {
		errno = EINVAL;
		return MAP_FAILED;
	}
	pgoff = (uint64_t)off / (uint64_t)page;

	memset(&m, 0, sizeof(m));
	m.op = ZFS_OP_MMAP;
	m.arg[0] = (uint32_t)pgoff;
	m.arg[1] = (uint32_t)(pgoff >> 32);
	m.arg[2] = (uint32_t)len;
	m.arg[3] = (uint32_t)((uint64_t)len >> 32);
	m.arg[4] = (uint32_t)prot;	/* the driver refuses what the kernel */
	m.arg[5] = (uint32_t)flags;	/* would not map for it */
	r = request(fd, &m, NULL, 0, NULL, 0, NULL);
	if (r < 0) {
		errno = -r;
		return MAP_FAILED;
	}
	shmOff = (uint64_t)m.arg[0] | (uint64_t)m.arg[1] << 32;
	return next.mmap64(addr, len, prot, flags, shm, (off64_t)shmOff);
}

EXPORT void *mmap(void *addr, size_t len, int prot, int flags, int fd,
		  off_t off)
{
	resolveNext();
	if (!(flags & MAP_ANONYMOUS) && isDevFd(fd, NULL))
		return devMmap(addr, len, prot, flags, fd, off);
	return next.mmap(addr, len, prot, flags, fd, off);
}

EXPORT void *mmap64(void *addr, size_t len, int prot, int flags, int fd,
		    off64_t off)
{
	resolveNext();
	if (!(flags & MAP_ANONYMOUS) && isDevFd(fd, NULL))
		return devMmap(addr, len, prot, flags, fd, off);
	return next.mmap64(addr, len, prot, flags, fd, off);
}

/* ---- bus addresses ---------------------------------------------------------- */

/*
 * On the camera a DMA engine (the VPU's JPEG encoder) reads buffers by bus
 * address. Here such a reader asks this library for the process's view of
 * a coherent bus address range: the range is mapped from the shared file of
 * an open device (coherent memory lies at bus - base in that file) and the
 * mapping is kept for the life of the process, so repeated requests for the
 * same buffers cost nothing.
 */
#define BUS_MAP_MAX	64

static struct {
	uint64_t off;	/* page-aligned file offset */
	size_t len;
	char *addr;
} busMaps[BUS_MAP_MAX];
static int busMapCount;

EXPORT void *zoq_fpga_bus_to_virt(uint32_t bus, size_t len)
{
	struct stat st;
	uint64_t off, start;
	size_t maplen;
	char *addr = NULL;
	void *m;
	int i, shm = -1;

	if (len == 0 || bus < KSTUB_COHERENT_BUS_BASE ||
	    bus >= KSTUB_STREAM_BUS_BASE ||
	    len > (uint64_t)KSTUB_STREAM_BUS_BASE - bus)
		return NULL;
	off = (uint64_t)bus - KSTUB_COHERENT_BUS_BASE;

	resolveNext();
	pthread_mutex_lock(&g.lock);
	for (i = 0; i < busMapCount && !addr; i++)
		if (off >= busMaps[i].off &&
		    off + len <= busMaps[i].off + busMaps[i].len)
			addr = busMaps[i].addr + (off - busMaps[i].off);
	for (i = 0; i < MAX_FILES && shm < 0 && !addr; i++)
		if (g.files[i].used)
			shm = g.files[i].shmFd;
	if (addr || shm < 0 || g.pageSize <= 0 || fstat(shm, &st) != 0 ||
	    off + len > (uint64_t)st.st_size)
		goto out;

	start = off - off % (uint64_t)g.pageSize;
	maplen = (size_t)(off + len - start);
	m = next.mmap64(NULL, maplen, PROT_READ | PROT_WRITE, MAP_SHARED, shm,
			(off64_t)start);
	if (m == MAP_FAILED)
		goto out;
	addr = (char *)m + (off - start);
	if (busMapCount < BUS_MAP_MAX) {
		busMaps[busMapCount].off = start;
		busMaps[busMapCount].len = maplen;
		busMaps[busMapCount].addr = m;
		busMapCount++;
	}
out:
	pthread_mutex_unlock(&g.lock);
	return addr;
}

/* ---- poll ------------------------------------------------------------------ */

/*
 * The driver has no poll operation, so the device is always readable and
 * writable. The other descriptors are polled for real; when the device is
 * among the ready ones, without waiting.
 */
static int devPoll(struct pollfd *fds, nfds_t n, int timeout,
		   const struct timespec *ts, const sigset_t *mask, int usePpoll)
{
	struct pollfd *copy;
	int ready = 0, r;
	nfds_t i;
	struct timespec zero = { 0, 0 };

	copy = malloc(sizeof(*copy) * (n ? n : 1));
	if (!copy) {
		errno = ENOMEM;
		return -1;
	}
	for (i = 0; i < n; i++) {
		copy[i] = fds[i];
		if (isDevFd(fds[i].fd, NULL)) {
			copy[i].fd = -1;
			fds[i].revents = fds[i].events &
				(POLLIN | POLLRDNORM | POLLOUT | POLLWRNORM);
			if (fds[i].revents)
				ready++;
		}
	}
	if (usePpoll)
		r = next.ppoll(copy, n, ready ? &zero : ts, mask);
	else
		r = next.poll(copy, n, ready ? 0 : timeout);
	if (r < 0) {
		free(copy);
		return -1;
	}
	for (i = 0; i < n; i++)
		if (copy[i].fd >= 0 || fds[i].fd < 0)
			fds[i].revents = copy[i].revents;
	free(copy);
	return r + ready;
}

static int anyDevFd(const struct pollfd *fds, nfds_t n)
{
	nfds_t i;

	for (i = 0; i < n; i++)
		if (isDevFd(fds[i].fd, NULL))
			return 1;
	return 0;
}

EXPORT int poll(struct pollfd *fds, nfds_t n, int timeout)
{
	resolveNext();
	if (!anyDevFd(fds, n))
		return next.poll(fds, n, timeout);
	return devPoll(fds, n, timeout, NULL, NULL, 0);
}

EXPORT int ppoll(struct pollfd *fds, nfds_t n, const struct timespec *ts,
		 const sigset_t *mask)
{
	resolveNext();
	if (!anyDevFd(fds, n))
		return next.ppoll(fds, n, ts, mask);
	return devPoll(fds, n, 0, ts, mask, 1);
}
