/* RAM objects: generic reads and writes of object data, then the callbacks. */
#include <string.h>

#include "msc_internal.h"

/* Serves a request on a RAM object in three stages: permission check, generic copy between object
   data and frame or DMA buffer, then the object's callback. The enum is how the generic stage
   steers the rest. Done and skipped both lead on to the callback, but after skipped a missing
   callback is an error. Answered means a CEC is already set and the callback must not run; fault
   makes procMscRamObject return 1 without setting one. */
enum { GENERIC_DONE, GENERIC_SKIPPED, GENERIC_ANSWERED, GENERIC_FAULT };

/* Returns GENERIC_ANSWERED so that a caller can log, set the CEC and leave in one return
   statement. Both values are passed to the log even when the format uses fewer. */
static int failCec(MscReqCtx *ctx, uint32_t cec, const char *fnc, const char *fmt, uint32_t a,
		   uint32_t b)
{
	ipsLogPrint(IPS_LOG_ERROR, fnc, fmt, a, b);
	ipsMscSetCec(ctx, cec);
	return GENERIC_ANSWERED;
}

#define FAIL_PLL(ctx) \
	failCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN, __func__, "Invalid PayloadLen: %d", \
		(ctx)->hdr.PLL, 0)
#define FAIL_RANGE(ctx, off, cnt) \
	failCec(ctx, IPS_MSC_CEC_INVALID_OFFSET_LEN, __func__, \
		"Invalid offset or len or combination: ByteOffset:%d ByteNumber:%d", off, cnt)

static int ramStdRead(MscReqCtx *ctx, MscObjDesc *d)
{
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "IPS_MSC_FID_OBJ_STD_R: %d", d->OID);
	if (ctx->hdr.PLL)
		return FAIL_PLL(ctx);
	/* The object is sent whole or not at all; an object too large for one answer has to be read in
	   pieces through ramSeqRead. */
	if (!mscTxFits(ctx, d->objLenByte, __func__)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "pObjDesc->objLenByte > IPS_MSC_PRO_PLL_MAX");
		return GENERIC_FAULT;
	}
	ipsStreamPutBytes(&ctx->tx, d->pObjData, d->objLenByte);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Read %d Bytes from Ramo %d", d->objLenByte, d->OID);
	return GENERIC_DONE;
}

static int ramStdWrite(MscReqCtx *ctx, MscObjDesc *d)
{
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "IPS_MSC_FID_OBJ_STD_W: %d", d->OID);
	/* The payload must be exactly the object: 4 bytes for an 8-byte object are refused before
	   anything is stored. Partial writes go through ramSeqWrite. */
	if (ctx->hdr.PLL != d->objLenByte)
		return FAIL_PLL(ctx);
	if (ipsStreamGetBytes(&ctx->rx, d->pObjData, ctx->hdr.PLL))
		return GENERIC_FAULT;
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Write %d Bytes to Ramo %d", ctx->hdr.PLL, d->OID);
	return GENERIC_DONE;
}

/* offset + len within the object, counted without wrap-around. */
static int rangeInObject(const MscObjDesc *d, uint32_t off, uint32_t len)
{
	/* For a 16-byte object, offset 12 with 4 bytes passes and with 5 fails; offset 16 fails even
	   with length 0. The 64-bit sum matters for offset 8 with length 0xFFFFFFFC, which would wrap
	   to 4 in 32 bits and pass. */
	return off < d->objLenByte && (uint64_t)off + len <= d->objLenByte;
}

static int ramSeqRead(MscReqCtx *ctx, MscObjDesc *d)
{
	uint32_t off, cnt;

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "IPS_MSC_FID_OBJ_SEQ_R: %d", d->OID);
	if (ctx->hdr.PLL != 8)
		return FAIL_PLL(ctx);
	/* The two reads advance the same cursor, so their order fixes the payload layout: offset
	   first, then count. */
	off = ipsStreamGetU32(&ctx->rx);
	cnt = ipsStreamGetU32(&ctx->rx);
	/* The count must also fit the answer: the frame holds no more. */
	if (!cnt || !rangeInObject(d, off, cnt) ||
	    (uint64_t)ctx->tx.pos + cnt > ipsMscTxPayloadMax(ctx))
		return FAIL_RANGE(ctx, off, cnt);
	ipsStreamPutBytes(&ctx->tx, d->pObjData + off, cnt);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Read %d Bytes with Offset %d from Ramo %d", cnt, off,
		    d->OID);
	return GENERIC_DONE;
}

static int ramSeqWrite(MscReqCtx *ctx, MscObjDesc *d)
{
	uint32_t off, len;

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "IPS_MSC_FID_OBJ_SEQ_W: %d", d->OID);
	/* Four bytes of offset and at least one data byte. The length is not sent but derived: a PLL
	   of 12 writes 8 bytes. */
	if (ctx->hdr.PLL < 5)
		return FAIL_PLL(ctx);
	off = ipsStreamGetU32(&ctx->rx);
	len = ctx->hdr.PLL - 4u;
	if (!rangeInObject(d, off, len))
		return FAIL_RANGE(ctx, off, len);
	if (ipsStreamGetBytes(&ctx->rx, d->pObjData + off, len))
		return GENERIC_FAULT;
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Write %d Bytes with Offset %d in the Ramo %d", len, off,
		    d->OID);
	return GENERIC_DONE;
}

/* Function 5 and 6: checks shared by both directions; NULL when refused. */
static IpsComBuf *ramDmaBuffer(MscReqCtx *ctx, MscObjDesc *d, const char *fnc)
{
	IpsComBuf *dma;
	uint32_t idx;

	if (ctx->hdr.PLL != 4) {
		failCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN, fnc, "Invalid PayloadLen: %d",
			ctx->hdr.PLL, 0);
		return NULL;
	}
	idx = ipsStreamGetU32(&ctx->rx);
	dma = mscDmaBuffer(idx);
	if (!dma) {
		failCec(ctx, IPS_MSC_CEC_INVALID_DMA_BUFFER, fnc, "Invalid DMA Buffer Index %d", idx, 0);
		return NULL;
	}
	/* Both directions copy the whole object, so this one check bounds the memcpy into the buffer
	   as well as the one out of it. */
	if (d->objLenByte > dma->size) {
		failCec(ctx, IPS_MSC_CEC_INVALID_DMA_BUFFER, fnc, "DMA Buffer size < Object size", 0, 0);
		return NULL;
	}
	return dma;
}

/* Function 5 copies the data into a DMA buffer, function 6 back from one. */
static int ramDma(MscReqCtx *ctx, MscObjDesc *d)
{
	int toDma = ctx->hdr.FID == IPS_MSC_FID_OBJ_DMA_R;
	IpsComBuf *dma;

	ipsLogPrint(IPS_LOG_DEBUG, __func__, toDma ? "IPS_MSC_FID_OBJ_DMA_R: %d" : "IPS_MSC_FID_OBJ_DMA_W: %d",
		    d->OID);
	dma = ramDmaBuffer(ctx, d, __func__);
	if (!dma)
		return GENERIC_ANSWERED;
	if (toDma) {
		/* Checked before the copy, so that a refused request leaves the DMA buffer untouched. */
		if (!mscTxFits(ctx, 4, __func__))
			return GENERIC_FAULT;
		memcpy(dma->addr, d->pObjData, d->objLenByte);
		ipsStreamPutU32(&ctx->tx, d->objLenByte);
		ipsLogPrint(IPS_LOG_DEBUG, __func__, "Copy %d Bytes from Ramo %d to DMA Buffer %d",
			    d->objLenByte, d->OID, dma->index);
	} else {
		memcpy(d->pObjData, dma->addr, d->objLenByte);
		ipsLogPrint(IPS_LOG_DEBUG, __func__, "Copy %d Bytes from DMA Buffer %d to Ramo %d",
			    d->objLenByte, dma->index, d->OID);
	}
	return GENERIC_DONE;
}

static int ramGeneric(MscReqCtx *ctx, MscObjDesc *d)
{
	/* The read and write counts act as switches here: zero turns the generic copy off for that
	   direction and leaves the work to the callback. */
	switch (ctx->hdr.FID) {
	case IPS_MSC_FID_OBJ_STD_R:
		return d->objReadCnt ? ramStdRead(ctx, d) : GENERIC_SKIPPED;
	case IPS_MSC_FID_OBJ_SEQ_R:
		return d->objReadCnt ? ramSeqRead(ctx, d) : GENERIC_SKIPPED;
	case IPS_MSC_FID_OBJ_DMA_R:
		return d->objReadCnt ? ramDma(ctx, d) : GENERIC_SKIPPED;
	case IPS_MSC_FID_OBJ_STD_W:
		return d->objWriteCnt ? ramStdWrite(ctx, d) : GENERIC_SKIPPED;
	case IPS_MSC_FID_OBJ_SEQ_W:
		return d->objWriteCnt ? ramSeqWrite(ctx, d) : GENERIC_SKIPPED;
	case IPS_MSC_FID_OBJ_DMA_W:
		return d->objWriteCnt ? ramDma(ctx, d) : GENERIC_SKIPPED;
	default:
		return GENERIC_SKIPPED;
	}
}

static int isReadFid(unsigned fid)
{
	return fid == IPS_MSC_FID_OBJ_STD_R || fid == IPS_MSC_FID_OBJ_SEQ_R ||
	       fid == IPS_MSC_FID_OBJ_DMA_R;
}

static int isWriteFid(unsigned fid)
{
	return fid == IPS_MSC_FID_OBJ_STD_W || fid == IPS_MSC_FID_OBJ_SEQ_W ||
	       fid == IPS_MSC_FID_OBJ_DMA_W;
}

int procMscRamObject(MscReqCtx *ctx)
{
	MscObjDesc *d = ctx->pObjDesc;
	unsigned fid = ctx->hdr.FID;
	/* Each function number has its own bit in objPerm: FID 2 needs 0x4, FID 5 needs 0x20. */
	uint32_t fidAcc = 1u << fid;
	int generic = GENERIC_SKIPPED;

	if (!(fidAcc & d->objPerm)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "Object %d access denied: objPerm=0x%08x fidAcc=0x%08x", d->OID, d->objPerm,
			    fidAcc);
		ipsMscSetCec(ctx, IPS_MSC_CEC_ACCESS_DENIED);
		return 0;
	}
	/* Execute functions bypass the generic copy completely. The callback has no return value
	   looked at here; it reports an error through the CEC in the context. */
	if (fid >= IPS_MSC_FID_OBJ_EXE) {
		if (!d->pExeFnc) {
			ipsLogPrint(IPS_LOG_ERROR, __func__, "pObjDesc->pExeFnc == NULL");
			return 1;
		}
		d->pExeFnc(ctx);
		return 0;
	}

	/* An object without data may still work through its callbacks, but then both counts must be 0,
	   since a generic copy would have nothing to act on. */
	if (!d->objLenByte || !d->pObjData) {
		if (d->objReadCnt || d->objWriteCnt) {
			ipsLogPrint(IPS_LOG_ERROR, __func__, "Generic R/W not possible => objInit Error");
			return 1;
		}
	} else {
		generic = ramGeneric(ctx, d);
		if (generic == GENERIC_ANSWERED)
			return 0;
		if (generic == GENERIC_FAULT)
			return 1;
	}

	/* The callback comes after the generic copy, so pSetFnc already finds the new data in the
	   object, and pGetFnc finds the object's bytes already in the answer or DMA buffer. */
	if (isReadFid(fid)) {
		if (d->pGetFnc)
			d->pGetFnc(ctx);
		else if (generic != GENERIC_DONE) {
			ipsLogPrint(IPS_LOG_ERROR, __func__, "pGetFnc=NULL && objReadCnt=0");
			return 1;
		}
	} else if (isWriteFid(fid)) {
		if (d->pSetFnc)
			d->pSetFnc(ctx);
		else if (generic != GENERIC_DONE) {
			ipsLogPrint(IPS_LOG_ERROR, __func__, "pSetFnc=NULL && objWriteCnt=0");
			return 1;
		}
	} else {
		/* Reached when the permission bit is set for a function that neither reads, writes nor
		   executes. */
		ipsLogPrint(IPS_LOG_WARNING, __func__, "Object %d invalid FID:%d", d->OID, fid);
		ipsMscSetCec(ctx, IPS_MSC_CEC_FID_NOT_SUPPORTED);
	}
	return 0;
}
