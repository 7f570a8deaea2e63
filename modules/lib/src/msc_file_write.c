/*
 * File object writes: whole content (2), a range (4), whole content from a
 * DMA buffer (6). Whole-content writes of a regular file go to a temporary
 * file beside it that is renamed over the old one, so a failed write leaves
 * the old content whole; a file the rename cannot replace (a mount point)
 * is written in place.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msc_internal.h"

#define FILE_MODE		0666	/* subject to the process's umask */
#define FILE_SEQ_END_MAX	0x10000000u	/* 256 MiB */
/* Synchronous writes; never blocks on a FIFO nor takes a terminal. */
#define FILE_WRITE_FLAGS	(O_WRONLY | O_CREAT | O_SYNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)

typedef struct FileWriteReq {
	const uint8_t *data;
	uint32_t off, len;
	IpsComBuf *dma;		/* function 6 */
} FileWriteReq;

static void failPll(MscReqCtx *ctx)
{
	ipsLogPrint(IPS_LOG_ERROR, "procMscFileWrite", "Invalid PayloadLen: %d", ctx->hdr.PLL);
	ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
}

static void failErrno(MscReqCtx *ctx, uint32_t cec, const char *fmt)
{
	int err = errno;

	ipsLogPrint(IPS_LOG_ERROR, "procMscFileWrite", fmt, err, strerror(err));
	ipsMscSetCec(ctx, cec);
}

/* Parameters of the function, checked before the file is touched. */
static int takeParams(MscReqCtx *ctx, FileWriteReq *req)
{
	const char *path = ctx->pObjDesc->name;
	uint32_t pll = ctx->hdr.PLL, idx;

	switch (ctx->hdr.FID) {
	case IPS_MSC_FID_OBJ_STD_W:
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileWrite", "IPS_MSC_FID_OBJ_STD_W: %s", path);
		if (!pll) {
			failPll(ctx);
			return 1;
		}
		req->len = pll;
		req->data = ctx->rx.buf + ctx->rx.pos;
		return 0;
	case IPS_MSC_FID_OBJ_SEQ_W:
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileWrite", "IPS_MSC_FID_OBJ_SEQ_W: %s", path);
		if (pll < 5) {
			failPll(ctx);
			return 1;
		}
		req->off = ipsStreamGetU32(&ctx->rx);
		req->len = pll - 4u;
		req->data = ctx->rx.buf + ctx->rx.pos;
		if (req->off >= FILE_SEQ_END_MAX || (uint64_t)req->off + req->len > FILE_SEQ_END_MAX) {
			ipsLogPrint(IPS_LOG_ERROR, "procMscFileWrite",
				    "Invalid offset or len or combination: ByteOffset:%d ByteNumber:%d",
				    req->off, req->len);
			ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_OFFSET_LEN);
			return 1;
		}
		return 0;
	default:
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileWrite", "IPS_MSC_FID_OBJ_DMA_W: %s", path);
		if (pll != 8) {
			failPll(ctx);
			return 1;
		}
		idx = ipsStreamGetU32(&ctx->rx);
		req->len = ipsStreamGetU32(&ctx->rx);
		req->dma = mscDmaBuffer(idx);
		if (!req->dma) {
			ipsLogPrint(IPS_LOG_ERROR, "procMscFileWrite", "Invalid DMA Buffer Index %d", idx);
			ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_DMA_BUFFER);
			return 1;
		}
		if (req->len > req->dma->size) {
			ipsLogPrint(IPS_LOG_ERROR, "procMscFileWrite", "DMA Buffer size < Bytes to copy");
			ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_DMA_BUFFER);
			return 1;
		}
		req->data = req->dma->addr;
		return 0;
	}
}

/* Writes all len bytes; CEC 19 otherwise. */
static int writeExactly(MscReqCtx *ctx, int fd, const FileWriteReq *req, const char *shortText)
{
	ssize_t w = mscWriteFull(fd, req->data, req->len);

	if (w < 0) {
		failErrno(ctx, IPS_MSC_CEC_FILE_WRITE_ERROR, "File write error(%d): %s");
		return 1;
	}
	if ((size_t)w != req->len) {
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileWrite", "%s", shortText);
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_WRITE_ERROR);
		return 1;
	}
	return 0;
}

static const char *shortWriteText(const MscReqCtx *ctx)
{
	return ctx->hdr.FID == IPS_MSC_FID_OBJ_DMA_W ?
		       "File write error(bytesHaveWritten != bytesToWrite)" :
		       "File write error(bytesHaveWritten != RX PayloadLen)";
}

static void logWritten(const MscReqCtx *ctx, const FileWriteReq *req)
{
	const char *path = ctx->pObjDesc->name;

	if (ctx->hdr.FID == IPS_MSC_FID_OBJ_DMA_W)
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileWrite", "Copy %d Bytes from DMA Buffer %d to File: %s",
			    req->len, req->dma->index, path);
	else if (ctx->hdr.FID == IPS_MSC_FID_OBJ_SEQ_W)
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileWrite", "SEQ Write %d Bytes with Offset %d to: %s",
			    req->len, req->off, path);
	else
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileWrite", "STD Write %d Bytes to: %s", req->len, path);
}

/* Opens (creating) the named file for writing; -1 with the CEC set. */
static int openWritable(MscReqCtx *ctx, int extraFlags, struct stat *st)
{
	MscObjDesc *d = ctx->pObjDesc;
	int fd = open(d->name, FILE_WRITE_FLAGS | extraFlags, FILE_MODE);

	if (fd < 0) {
		failErrno(ctx, IPS_MSC_CEC_FILE_OPEN_ERROR, "File open/create error(%d): %s");
		return -1;
	}
	if (fstat(fd, st)) {
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileWrite", "File %s not exist", d->name);
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_NOT_EXIST);
		close(fd);
		return -1;
	}
	d->objLenByte = mscFileLen32(st->st_size);
	return fd;
}

/* Sequential write: grows the file to the range's end, never shortens it. */
static void seqWrite(MscReqCtx *ctx, const FileWriteReq *req)
{
	off_t end = (off_t)req->off + req->len;
	struct stat st;
	int fd = openWritable(ctx, 0, &st);

	if (fd < 0)
		return;
	if (S_ISREG(st.st_mode) && st.st_size < end) {
		if (ftruncate(fd, end)) {
			failErrno(ctx, IPS_MSC_CEC_FILE_RESIZE_ERROR, "File resizeing error(%d): %s");
			goto out;
		}
		ctx->pObjDesc->objLenByte = mscFileLen32(end);
	}
	if (lseek(fd, req->off, SEEK_SET) != (off_t)req->off) {
		failErrno(ctx, IPS_MSC_CEC_FILE_SEEK_ERROR, "Set File Offset error(%d): %s");
		goto out;
	}
	if (!writeExactly(ctx, fd, req, shortWriteText(ctx)))
		logWritten(ctx, req);
out:
	close(fd);
}

/* Old behaviour for what cannot be replaced: devices, FIFOs, read-only dirs. */
static void replaceInPlace(MscReqCtx *ctx, const FileWriteReq *req)
{
	struct stat st;
	int fd = openWritable(ctx, O_TRUNC, &st);

	if (fd < 0)
		return;
	if (!writeExactly(ctx, fd, req, shortWriteText(ctx))) {
		ctx->pObjDesc->objLenByte = req->len;
		logWritten(ctx, req);
	}
	close(fd);
}

/*
 * The file a whole-content write replaces: the path itself, or where its
 * symbolic link points, so the link survives. 0 when a replacement by
 * rename is possible (target filled, *old set when a file exists).
 */
static int replaceTarget(const char *path, char *target, size_t size, struct stat *old, int *exists)
{
	struct stat lst;

	*exists = 0;
	if (lstat(path, &lst)) {
		if (errno != ENOENT)
			return 1;
		if (strlen(path) >= size)
			return 1;
		strcpy(target, path);
		return 0;
	}
	if (S_ISLNK(lst.st_mode)) {
		char *real = realpath(path, NULL);

		if (!real)
			return 1;	/* dangling link: create through it in place */
		if (strlen(real) >= size) {
			free(real);
			return 1;
		}
		strcpy(target, real);
		free(real);
		if (stat(target, old))
			return 1;
	} else {
		strcpy(target, path);
		*old = lst;
	}
	*exists = 1;
	return !S_ISREG(old->st_mode);
}

/* Creates a fresh temporary file in the target's directory. */
static int openTemp(const char *target, char *tmp, size_t size)
{
	static unsigned counter;
	const char *slash = strrchr(target, '/');
	int dirLen = slash ? (int)(slash - target + 1) : 0;
	const char *base = slash ? slash + 1 : target;

	if (strlen(base) + 32 > NAME_MAX)
		return -1;
	for (int attempt = 0; attempt < 16; attempt++) {
		int n = snprintf(tmp, size, "%.*s.%s.%ld.%u.tmp", dirLen, target, base, (long)getpid(),
				 counter++);
		int fd;

		if (n < 0 || (size_t)n >= size)
			return -1;
		fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_SYNC | O_NOCTTY | O_CLOEXEC, FILE_MODE);
		if (fd >= 0 || errno != EEXIST)
			return fd;
	}
	return -1;
}

static void syncDir(const char *target)
{
	char dir[PATH_MAX];
	const char *slash = strrchr(target, '/');
	int fd;

	if (!slash)
		strcpy(dir, ".");
	else if (slash == target)
		strcpy(dir, "/");
	else
		snprintf(dir, sizeof(dir), "%.*s", (int)(slash - target), target);
	fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

/* The target stays where it is: a mount point, or on another file system. */
static int renameCannotReplace(int err)
{
	return err == EBUSY || err == EXDEV;
}

static void replaceWhole(MscReqCtx *ctx, const FileWriteReq *req)
{
	MscObjDesc *d = ctx->pObjDesc;
	char target[PATH_MAX], tmp[PATH_MAX];
	struct stat old;
	int exists, fd;

	if (replaceTarget(d->name, target, sizeof(target), &old, &exists)) {
		if (exists)
			ipsLogPrint(IPS_LOG_WARNING, "procMscFileWrite",
				    "%s is not a regular file, writing in place", target);
		replaceInPlace(ctx, req);
		return;
	}
	fd = openTemp(target, tmp, sizeof(tmp));
	if (fd < 0) {
		ipsLogPrint(IPS_LOG_WARNING, "procMscFileWrite", "No temporary file beside %s, writing in place",
			    target);
		replaceInPlace(ctx, req);
		return;
	}
	/* The new content keeps the old file's owner and permissions. */
	if (exists) {
		if (fchown(fd, old.st_uid, old.st_gid)) {
			/* not permitted for an unprivileged process: keep ours */
		}
		fchmod(fd, old.st_mode & 07777);
	}
	if (writeExactly(ctx, fd, req, shortWriteText(ctx))) {
		close(fd);
		unlink(tmp);
		return;
	}
	if (close(fd)) {
		failErrno(ctx, IPS_MSC_CEC_FILE_WRITE_ERROR, "File write error(%d): %s");
		unlink(tmp);
		return;
	}
	if (rename(tmp, target)) {
		int err = errno;

		unlink(tmp);
		if (!renameCannotReplace(err)) {
			errno = err;
			failErrno(ctx, IPS_MSC_CEC_FILE_WRITE_ERROR, "File write error(%d): %s");
			return;
		}
		/* a bind-mounted file, common on read-only root file systems */
		ipsLogPrint(IPS_LOG_WARNING, "procMscFileWrite",
			    "Cannot replace %s (%s), writing in place", target, strerror(err));
		replaceInPlace(ctx, req);
		return;
	}
	syncDir(target);
	d->objLenByte = req->len;
	logWritten(ctx, req);
}

void procMscFileWrite(MscReqCtx *ctx)
{
	FileWriteReq req = { 0 };

	if (takeParams(ctx, &req))
		return;
	if (ctx->hdr.FID == IPS_MSC_FID_OBJ_SEQ_W)
		seqWrite(ctx, &req);
	else
		replaceWhole(ctx, &req);
}
