/* MSC object table: descriptor check, RT lock and the request dispatcher. */
#include <string.h>

#include "ips_lib_data.h"
#include "msc_internal.h"

/* Checks object descriptors, switches their RT lock and routes a decoded request to the handler
   for its object. The dispatcher binds the payload streams to the frames, then checks payload
   length, object, lock and function number in that order, and the first failure decides the CEC.
   The descriptor check also writes nameLen from the name, so it changes what it checks. */
int ipsMscObjDescCheck(MscObjDesc *desc)
{
	int isFile;

	desc->nameLen = (uint16_t)strnlen(desc->name, sizeof(desc->name));
	if (!desc->objInit || desc->OID > IPS_MSC_OID_MAX ||
	    desc->objLenByte > IPS_MSC_OBJ_LEN_MAX ||
	    desc->nameLen < 1 || desc->nameLen > IPS_MSC_OBJ_NAME_MAX)
		return 1;

	isFile = desc->OID == IPS_MSC_FILE_OID;
	/* The file object has no data or length of its own, since each request names its file. */
	if (isFile)
		return desc->objLenByte || desc->pObjData || desc->objReadCnt ||
		       desc->objWriteCnt;

	/* Without pObjData a readable object needs a get callback and a zero objReadCnt; the write
	   test below mirrors this. */
	if ((desc->objPerm & IPS_MSC_PERM_READ) && !desc->pObjData &&
	    (desc->objReadCnt || !desc->pGetFnc))
		return 1;
	if ((desc->objPerm & IPS_MSC_PERM_WRITE) && !desc->pObjData &&
	    (desc->objWriteCnt || !desc->pSetFnc))
		return 1;
	if ((desc->objPerm & IPS_MSC_PERM_EXE) && !desc->pExeFnc)
		return 1;
	return 0;
}

int ipsMscObjSetRtLock(MscObjDesc *desc, int on)
{
	if (on)
		desc->objPerm |= IPS_MSC_PERM_RT_LOCK;
	else
		desc->objPerm &= ~IPS_MSC_PERM_RT_LOCK;
	return 0;
}

IpsComBuf *mscDmaBuffer(uint32_t idx)
{
	IPS_COM_DIR *dir = &ipsGetLibData()->dmaDir;

	/* A buffer without an address counts as missing, just like an index out of range. */
	if (idx >= dir->num || idx >= IPS_COM_DIR_BUF_MAX || !dir->buf[idx].addr)
		return NULL;
	return &dir->buf[idx];
}

int mscTxFits(const MscReqCtx *ctx, uint32_t n, const char *fnc)
{
	uint32_t max = ipsMscTxPayloadMax(ctx);

	/* Comparing n with the room left avoids a wrap in pos + n: with max 100 and pos 90, 10 bytes
	   fit and 11 do not. */
	if (ctx->tx.pos <= max && n <= max - ctx->tx.pos)
		return 1;
	ipsLogPrint(IPS_LOG_ERROR, fnc, "Answer of %u Bytes exceeds %u", ctx->tx.pos + n, max);
	return 0;
}

static int frameValid(const IpsComBuf *buf)
{
	return buf && buf->addr && buf->size >= IPS_MSC_HDR_LEN;
}

/* Binds both payload streams to their frames, never beyond the real buffers. */
static int bindStreams(MscReqCtx *ctx)
{
	uint32_t rxRoom, txRoom;

	if (!frameValid(ctx->pRxBuf) || !frameValid(ctx->pTxBuf))
		return 1;
	rxRoom = mscFramePayloadRoom(ctx->pRxBuf);
	txRoom = mscFramePayloadRoom(ctx->pTxBuf);
	ctx->rx.buf = ctx->pRxBuf->addr + IPS_MSC_HDR_LEN;
	ctx->tx.buf = ctx->pTxBuf->addr + IPS_MSC_HDR_LEN;
	/* Sizes are only lowered here, so a smaller limit set earlier stays in force. */
	if (ctx->rx.size > rxRoom)
		ctx->rx.size = rxRoom;
	if (ctx->tx.size > txRoom)
		ctx->tx.size = txRoom;
	return 0;
}

int ipsMscCmdDispatcher(MscReqCtx *ctx, MscObjDesc table[IPS_MSC_OBJ_COUNT])
{
	const MscHeader *hdr = &ctx->hdr;
	MscObjDesc *desc;

	ctx->rxTs = (uint32_t)ipsGetMonotonicUs();
	if (bindStreams(ctx)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid MSC buffer");
		return 1;
	}
	ipsLogPrint(IPS_LOG_DEBUG, __func__,
		    "PID:0x%08x MID:%d FID:%d OID:%d PLL:%d isFile:%d rxIdx:%d txIdx:%d rxTs:0x%08x",
		    hdr->PID, hdr->MID, hdr->FID, hdr->OID, hdr->PLL, hdr->isFile,
		    ctx->pRxBuf->index, ctx->pTxBuf->index, ctx->rxTs);

	/* The payload must lie inside the request frame. */
	if (hdr->PLL > ipsMscRxPayloadMax(ctx)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen: %d", hdr->PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return 0;
	}
	if (hdr->OID > IPS_MSC_OID_MAX || !table[hdr->OID].objInit) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Object %d not exist)", hdr->OID);
		ipsMscSetCec(ctx, IPS_MSC_CEC_OBJ_NOT_EXIST);
		return 0;
	}
	desc = &table[hdr->OID];
	/* Tested before the function number, so the lock also refuses object information requests. */
	if (desc->objPerm & IPS_MSC_PERM_RT_LOCK) {
		ipsLogPrint(IPS_LOG_INFO, __func__, "Object %d is RT locked", hdr->OID);
		ipsMscSetCec(ctx, IPS_MSC_CEC_ACCESS_DENIED);
		return 0;
	}
	ctx->pObjDesc = desc;
	if (hdr->FID > IPS_MSC_FID_MAX) {
		ipsLogPrint(IPS_LOG_WARNING, __func__, "Object %d invalid FID:%d", hdr->OID, hdr->FID);
		ipsMscSetCec(ctx, IPS_MSC_CEC_FID_NOT_SUPPORTED);
		return 0;
	}

	/* Tested before isFile, so information about the file object takes this path too. */
	if (hdr->FID == IPS_MSC_FID_OBJ_INFO)
		return procMscObjectInfo(ctx);
	if (hdr->isFile) {
		procMscAccessFile(ctx);
		return 0;
	}
	return procMscRamObject(ctx);
}
