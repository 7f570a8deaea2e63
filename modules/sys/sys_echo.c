/* "Echo Test Object": answers the request payload byte for byte. */
#include "sys_objects.h"

void mscObjExe_echoTest(MscReqCtx *ctx)
{
	uint32_t n = ctx->hdr.PLL;

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Echo PayloadLen: %d", (int)n);
	/* the answer frame may be smaller than the request frame */
	if (n > ipsMscTxPayloadMax(ctx) - ipsStreamTxGetPos(&ctx->tx)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen: %d", (int)n);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	ipsStreamPutBytes(&ctx->tx, ctx->rx.buf, n);
}
