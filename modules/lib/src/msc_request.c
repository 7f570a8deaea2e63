/* Request context of one MSC request and the receive path that serves it. */
#include <string.h>

#include "ips_lib_data.h"
#include "msc_internal.h"

/* Takes one MSC request from its queue message to its answer. ipsMscServeRequest looks up the
   frame pair, prepares the context, decodes the header and runs the dispatcher. Handlers report
   back through the context: the deferred flag, the CEC and the position of the tx stream, which
   becomes the answer's payload length. */
static uint32_t payloadRoom(uint32_t bufSize)
{
	return bufSize > IPS_MSC_HDR_LEN ? bufSize - IPS_MSC_HDR_LEN : 0;
}

uint32_t mscFramePayloadRoom(const IpsComBuf *buf)
{
	return buf && buf->addr ? payloadRoom(buf->size) : 0;
}

void ipsMscReqInit(MscReqCtx *ctx)
{
	const ZpdDrvCfgPara *cfg = &ipsGetLibData()->drvCfg;

	/* Zeroing matters: CEC 0 and deferred 0 stand for an ordinary successful answer, so handlers
	   set them only to deviate. */
	memset(ctx, 0, sizeof(*ctx));
	ctx->rx.size = payloadRoom(cfg->mscF2cSize);
	ctx->tx.size = payloadRoom(cfg->mscC2fSize);
}

void ipsMscSetCec(MscReqCtx *ctx, uint32_t cec)
{
	ctx->cec = cec;
}

void ipsMscSetDeferred(MscReqCtx *ctx)
{
	ctx->deferred = 1;
}

void ipsMscCallSetFnc(MscReqCtx *ctx)
{
	if (ctx->pObjDesc && ctx->pObjDesc->pSetFnc)
		ctx->pObjDesc->pSetFnc(ctx);
}

static uint32_t streamPayloadMax(const MscStream *s)
{
	return s->size < IPS_MSC_PRO_PLL_MAX ? s->size : IPS_MSC_PRO_PLL_MAX;
}

uint32_t ipsMscRxPayloadMax(const MscReqCtx *ctx)
{
	return streamPayloadMax(&ctx->rx);
}

uint32_t ipsMscTxPayloadMax(const MscReqCtx *ctx)
{
	return streamPayloadMax(&ctx->tx);
}

int ipsMscServeRequest(const IpsMsg *msg, IPS_COM_DIR mscDir[2],
		       MscObjDesc table[IPS_MSC_OBJ_COUNT])
{
	uint32_t rxIdx, txIdx;
	MscReqCtx ctx;

	/* Without valid indices there is no frame to answer in, so this error is only logged and
	   registered in the EWM register. */
	if (ipsMsgGetMscBufIdx(msg, &rxIdx, &txIdx) ||
	    rxIdx >= mscDir[IPS_COM_F2C].num || txIdx >= mscDir[IPS_COM_C2F].num) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid RX/TX Buffer IDX");
		ipsEwmRegisterSet(IPS_EWM_REG_ERROR, IPS_EWM_ERR_MSC_BUF_IDX, 1);
		return 1;
	}

	ipsMscReqInit(&ctx);
	ctx.pRxBuf = &mscDir[IPS_COM_F2C].buf[rxIdx];
	ctx.pTxBuf = &mscDir[IPS_COM_C2F].buf[txIdx];
	if (ipsMscHeaderDecode(&ctx.hdr, ctx.pRxBuf) || ipsMscCmdDispatcher(&ctx, table))
		return ipsMscSendErrorResponse(ctx.pRxBuf, ctx.pTxBuf,
					       IPS_MSC_CEC_INVALID_MSC_HEADER);
	/* Tested before the CEC: a deferred request sends nothing from here, even if a CEC was set. */
	if (ctx.deferred)
		return 0;
	if (ctx.cec)
		return ipsMscSendErrorResponse(ctx.pRxBuf, ctx.pTxBuf, (uint8_t)ctx.cec);
	/* A handler's cursor may have passed the protocol limit, which can be lower than the stream
	   size. */
	if (ctx.tx.pos > ipsMscTxPayloadMax(&ctx)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Answer of %u Bytes exceeds %u", ctx.tx.pos,
			    ipsMscTxPayloadMax(&ctx));
		return ipsMscSendErrorResponse(ctx.pRxBuf, ctx.pTxBuf,
					       IPS_MSC_CEC_INVALID_MSC_HEADER);
	}
	return ipsMscSendResponse(ctx.pRxBuf, ctx.pTxBuf, (uint16_t)ctx.tx.pos, 0);
}
