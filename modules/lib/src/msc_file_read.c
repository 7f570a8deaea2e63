/* File object reads: whole file (1), a range (3), whole file to a DMA buffer (5). */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "msc_internal.h"

/* Never blocks on a FIFO and never takes a terminal as controlling one. */
#define FILE_READ_FLAGS (O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)

/* Parameters of one request as takeParams fills them; fields the function does not use stay zero
   from the caller's initialiser. */
typedef struct FileReadReq {
	uint32_t off, cnt;	/* function 3 */
	IpsComBuf *dma;		/* function 5 */
} FileReadReq;

static void failPll(MscReqCtx *ctx)
{
	ipsLogPrint(IPS_LOG_ERROR, "procMscFileRead", "Invalid PayloadLen: %d", ctx->hdr.PLL);
	ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
}

static void failRange(MscReqCtx *ctx, uint32_t off, uint32_t cnt)
{
	ipsLogPrint(IPS_LOG_ERROR, "procMscFileRead",
		    "Invalid offset or len or combination: ByteOffset:%d ByteNumber:%d", off, cnt);
	ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_OFFSET_LEN);
}

/* Parameters of the function, checked before the file is touched. */
static int takeParams(MscReqCtx *ctx, FileReadReq *req)
{
	const char *path = ctx->pObjDesc->name;
	uint32_t idx;

	switch (ctx->hdr.FID) {
	case IPS_MSC_FID_OBJ_STD_R:
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileRead", "IPS_MSC_FID_OBJ_STD_R: %s", path);
		/* procMscAccessFile has already taken the path and its length field off PLL, so a
		   whole-file read must have nothing left. */
		if (ctx->hdr.PLL) {
			failPll(ctx);
			return 1;
		}
		return 0;
	case IPS_MSC_FID_OBJ_SEQ_R:
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileRead", "IPS_MSC_FID_OBJ_SEQ_R: %s", path);
		/* Exactly two 32-bit words: the offset, then the byte count. */
		if (ctx->hdr.PLL != 8) {
			failPll(ctx);
			return 1;
		}
		req->off = ipsStreamGetU32(&ctx->rx);
		req->cnt = ipsStreamGetU32(&ctx->rx);
		/* The answer frame holds no more than this; refuse before any copy. */
		if (req->cnt > ipsMscTxPayloadMax(ctx)) {
			failRange(ctx, req->off, req->cnt);
			return 1;
		}
		return 0;
	/* procMscAccessFile passes on only the three read functions, so what remains here is the DMA
	   read. */
	default:
		ipsLogPrint(IPS_LOG_DEBUG, "procMscFileRead", "IPS_MSC_FID_OBJ_DMA_R: %s", path);
		if (ctx->hdr.PLL != 4) {
			failPll(ctx);
			return 1;
		}
		idx = ipsStreamGetU32(&ctx->rx);
		req->dma = mscDmaBuffer(idx);
		if (!req->dma) {
			ipsLogPrint(IPS_LOG_ERROR, "procMscFileRead", "Invalid DMA Buffer Index %d", idx);
			ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_DMA_BUFFER);
			return 1;
		}
		return 0;
	}
}

/* Reads exactly n bytes at the current position; CEC 18 otherwise. */
static int readExactly(MscReqCtx *ctx, int fd, void *dst, uint32_t n, const char *shortText)
{
	ssize_t r = mscReadFull(fd, dst, n);

	if (r < 0) {
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileRead", "File read error(%d): %s", errno,
			    strerror(errno));
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_READ_ERROR);
		return 1;
	}
	/* mscReadFull returns a short count only at end of file, so the file holds fewer bytes than
	   expected. */
	if ((size_t)r != n) {
		/* shortText serves as the format string: it may print n through one %d, as seqRead's text
		   does, and must hold no other conversion. */
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileRead", shortText, n);
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_READ_ERROR);
		return 1;
	}
	return 0;
}

static void seqRead(MscReqCtx *ctx, int fd, off_t size, const FileReadReq *req)
{
	/* The range must lie inside the file: for 100 bytes, offset 90 with count 10 passes and count
	   11 is refused. The sum is taken in 64 bits because in 32 bits offset 0xFFFFFFFF plus 2 would
	   wrap to 1. */
	if (!req->cnt || (uint64_t)req->off + req->cnt > (uint64_t)size) {
		failRange(ctx, req->off, req->cnt);
		return;
	}
	if (lseek(fd, req->off, SEEK_SET) != (off_t)req->off) {
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileRead", "Set File Offset error(%d): %s", errno,
			    strerror(errno));
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_SEEK_ERROR);
		return;
	}
	/* The file's bytes replace whatever a read callback put into the answer. */
	ctx->tx.pos = 0;
	if (readExactly(ctx, fd, ctx->tx.buf, req->cnt,
			"File read error(bytesHaveRead != %d Bytes required)"))
		return;
	/* Set only after a complete read, so a failed one leaves the answer position at 0. */
	ctx->tx.pos = req->cnt;
	ipsLogPrint(IPS_LOG_DEBUG, "procMscFileRead", "SEQ Read %d Bytes with %d Byte Offset from: %s",
		    req->cnt, req->off, ctx->pObjDesc->name);
}

/* Reads the whole file straight into the DMA buffer; the answer carries only its length, placed
   after anything a read callback has already put there. */
static void dmaRead(MscReqCtx *ctx, int fd, off_t size, const FileReadReq *req)
{
	uint32_t len = (uint32_t)size;

	if (size > (off_t)req->dma->size) {
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileRead", "DMA Buffer size < File size");
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_DMA_BUFFER);
		return;
	}
	/* Checked before the read, so the DMA buffer is not overwritten for a request whose answer has
	   no room. */
	if (!mscTxFits(ctx, 4, "procMscFileRead")) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	if (readExactly(ctx, fd, req->dma->addr, len, "File read error(bytesHaveRead != fileSize)"))
		return;
	ipsStreamPutU32(&ctx->tx, len);
	ipsLogPrint(IPS_LOG_DEBUG, "procMscFileRead", "Copy %d Bytes from File %s to DMA Buffer %d",
		    len, ctx->pObjDesc->name, req->dma->index);
}

/* Returns the whole file in one answer frame, so the frame's payload room limits the file size. An
   empty file gives an empty answer, whereas seqRead refuses a zero count. */
static void stdRead(MscReqCtx *ctx, int fd, off_t size)
{
	uint32_t len = (uint32_t)size;

	if (size > (off_t)ipsMscTxPayloadMax(ctx)) {
		ipsLogPrint(IPS_LOG_ERROR, "procMscFileRead", "File size > IPS_MSC_PRO_PLL_MAX");
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_TOO_LARGE);
		return;
	}
	ctx->tx.pos = 0;
	if (readExactly(ctx, fd, ctx->tx.buf, len, "File read error(bytesHaveRead != fileSize)"))
		return;
	ctx->tx.pos = len;
	ipsLogPrint(IPS_LOG_DEBUG, "procMscFileRead", "STD Read %d Bytes from: %s", len,
		    ctx->pObjDesc->name);
}

/* Checks the parameters, runs the read callback and only then looks the file up, so the callback
   can still create or refresh it. There is no return value: a failure shows only as the CEC set on
   the way out. */
void procMscFileRead(MscReqCtx *ctx)
{
	MscObjDesc *d = ctx->pObjDesc;
	FileReadReq req = { 0 };
	struct stat st;
	int fd;

	if (takeParams(ctx, &req))
		return;
	/* A file fetched in ranges at 0, 1000 and 2000 runs the callback once, for offset 0, so it is
	   not prepared again between ranges. */
	if (d->pGetFnc && (ctx->hdr.FID != IPS_MSC_FID_OBJ_SEQ_R || req.off == 0))
		d->pGetFnc(ctx);

	if (stat(d->name, &st)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "File %s not exist", d->name);
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_NOT_EXIST);
		return;
	}
	d->objLenByte = mscFileLen32(st.st_size);
	fd = open(d->name, FILE_READ_FLAGS);
	if (fd < 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "File open error(%d): %s", errno, strerror(errno));
		ipsMscSetCec(ctx, IPS_MSC_CEC_FILE_OPEN_ERROR);
		return;
	}
	switch (ctx->hdr.FID) {
	case IPS_MSC_FID_OBJ_SEQ_R:
		seqRead(ctx, fd, st.st_size, &req);
		break;
	case IPS_MSC_FID_OBJ_DMA_R:
		dmaRead(ctx, fd, st.st_size, &req);
		break;
	default:
		stdRead(ctx, fd, st.st_size);
		break;
	}
	/* The helpers report failure through the CEC and simply return, so this one close serves
	   success and failure alike. */
	close(fd);
}
