/*
 * The file object (object 127): every request names a file anew; the path
 * comes first in the payload, the function's own parameters follow.
 */
#include "msc_internal.h"

/* Longest path plus parameters the request frame can carry. */
static int fileAccessPllValid(const MscReqCtx *ctx, uint16_t n)
{
	uint32_t pll = ctx->hdr.PLL;

	return pll >= (uint32_t)n + 2u && pll + n + 2u <= ipsMscRxPayloadMax(ctx);
}

void procMscAccessFile(MscReqCtx *ctx)
{
	MscObjDesc *d = ctx->pObjDesc;
	unsigned fid = ctx->hdr.FID;
	uint32_t fidAcc = 1u << fid;

	if (d->objPerm && !(d->objPerm & fidAcc)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "Object %d access denied: objPerm=0x%08x fidAcc=0x%08x", d->OID, d->objPerm,
			    fidAcc);
		ipsMscSetCec(ctx, IPS_MSC_CEC_ACCESS_DENIED);
		return;
	}
	if (ctx->hdr.PLL < 3) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen(File Access): %d", ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	if (mscFileTakePath(ctx))
		return;
	if (!fileAccessPllValid(ctx, d->nameLen)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen(File Access): %d", ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	/* From here on PLL counts only the function's own parameters. */
	ctx->hdr.PLL = (uint16_t)(ctx->hdr.PLL - d->nameLen - 2u);

	switch (fid) {
	case IPS_MSC_FID_OBJ_STD_R:
	case IPS_MSC_FID_OBJ_SEQ_R:
	case IPS_MSC_FID_OBJ_DMA_R:
		procMscFileRead(ctx);
		break;
	case IPS_MSC_FID_OBJ_STD_W:
	case IPS_MSC_FID_OBJ_SEQ_W:
	case IPS_MSC_FID_OBJ_DMA_W:
		procMscFileWrite(ctx);
		break;
	case IPS_MSC_FID_FILE_NOTIFY:
		if (d->pSetFnc)
			d->pSetFnc(ctx);
		break;
	default:
		if (fid >= IPS_MSC_FID_OBJ_EXE) {
			procMscFileExecution(ctx);
		} else {
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Object %d invalid FID:%d", d->OID, fid);
			ipsMscSetCec(ctx, IPS_MSC_CEC_FID_NOT_SUPPORTED);
		}
		break;
	}
}

void procMscFileExecution(MscReqCtx *ctx)
{
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Execute: %s", ctx->pObjDesc->name);
}
