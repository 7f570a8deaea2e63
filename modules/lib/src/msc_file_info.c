/* File object information (function 0): size, st_mode, CRC and path. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msc_internal.h"

/* Answers an information request for a file: the path goes from the payload into the object
   descriptor, optional callbacks run, then size, mode, checksum and path are put into the answer.
   The checksum is a running value that fileCrc hands to foldChunk for one chunk after another. The
   default answer is started only after the whole file has been read, so a read failure leaves just
   a CEC. */
#define FILE_CRC_CHUNK		16384u
/* Two bytes of path length and at least one byte of path. */
#define FILE_INFO_PLL_MIN	3u
#define FILE_INFO_PLL_MAX	130u

/* The library's one checksum scratch buffer (one dispatching thread). */
static uint8_t crcScratch[FILE_CRC_CHUNK];

static int foldChunk(MscReqCtx *ctx, int fd, off_t pos, uint32_t len, uint32_t *crc)
{
	ssize_t r;

	if (lseek(fd, pos, SEEK_SET) != pos) {
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileInfo", "Set File Offset error(%d): %s", errno,
			    strerror(errno));
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_SEEK_ERROR);
		return 1;
	}
	r = mscReadFull(fd, crcScratch, len);
	if (r != (ssize_t)len) {
		/* A short read sets no errno, for instance when the file shrank after the stat, so EIO is
		   reported instead. */
		int err = r < 0 ? errno : EIO;

		ipsLogPrint(IPS_LOG_ERROR, "procMscFileInfo", "File read error(%d): %s", err,
			    strerror(err));
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_READ_ERROR);
		return 1;
	}
	*crc = ipsCrc32(*crc, crcScratch, len);
	return 0;
}

/* CRC-32/MPEG-2 of the whole file, 16 KiB at a time; 0 for an empty file. */
static int fileCrc(MscReqCtx *ctx, const char *path, off_t size, uint32_t *crc)
{
	off_t pos = 0;
	int fd, rc = 0;

	*crc = 0;
	if (!size)
		return 0;
	/* O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO. */
	fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileInfo", "File open error(%d): %s", errno,
			    strerror(errno));
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_OPEN_ERROR);
		return 1;
	}
	*crc = IPS_CRC32_INIT;
	/* For 40000 bytes this folds two chunks and leaves pos at 32768; the step below folds the
	   remaining 7232. */
	for (; !rc && size - pos >= (off_t)FILE_CRC_CHUNK; pos += FILE_CRC_CHUNK)
		rc = foldChunk(ctx, fd, pos, FILE_CRC_CHUNK, crc);
	if (!rc && size > pos)
		rc = foldChunk(ctx, fd, pos, (uint32_t)(size - pos), crc);
	close(fd);
	return rc;
}

int procMscFileInfo(MscReqCtx *ctx)
{
	MscObjDesc *d = ctx->pObjDesc;
	struct stat st;
	uint32_t crc, size;

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");
	if (ctx->hdr.PLL < FILE_INFO_PLL_MIN || ctx->hdr.PLL > FILE_INFO_PLL_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen %d", ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return 0;
	}
	if (mscFileTakePath(ctx))
		return 0;
	/* The path must lie inside the payload. */
	if (ctx->hdr.PLL < d->nameLen + 2u) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen %d", ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return 0;
	}
	/* Runs before the stat, so a file the callback rewrites is measured with its new content. */
	if (d->pGetFnc)
		d->pGetFnc(ctx);
	/* An info callback takes over the answer, and the default one below is skipped. */
	if (d->pInfoFnc) {
		d->pInfoFnc(ctx);
		return 0;
	}

	if (stat(d->name, &st)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "File %s not exist", d->name);
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_NOT_EXIST);
		return 0;
	}
	/* Capped at UINT32_MAX for the 32-bit answer field, while the checksum still covers the full
	   st_size. */
	size = mscFileLen32(st.st_size);
	d->objLenByte = size;
	if (fileCrc(ctx, d->name, st.st_size, &crc))
		return 0;

	ipsLogPrint(IPS_LOG_DEBUG, __func__,
		    "FileName:%s FileLen:%d Byte FileTypeAndPerm:0x%08x FileCrc32:0x%08x", d->name,
		    size, (unsigned)st.st_mode, crc);
	if (!mscTxFits(ctx, 14u + d->nameLen, __func__))
		return 1;
	ipsStreamPutU32(&ctx->tx, size);
	ipsStreamPutU32(&ctx->tx, (uint32_t)st.st_mode);
	ipsStreamPutU32(&ctx->tx, crc);
	ipsStreamPutString(&ctx->tx, d->name, d->nameLen);
	return 0;
}
