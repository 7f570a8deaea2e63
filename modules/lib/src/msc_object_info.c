/* Object information (function 0): length, permissions, CRC and name. */
#include "msc_internal.h"

/* Answers an object information request with length, permissions, CRC and name, unless the request
   is for a file or the object has its own info callback. Size, CRC and name come from the
   descriptor, so the request must carry no payload. */
int procMscObjectInfo(MscReqCtx *ctx)
{
	MscObjDesc *desc = ctx->pObjDesc;
	uint32_t crc = 0;
	uint16_t nameLen;

	if (ctx->hdr.isFile)
		return procMscFileInfo(ctx);

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");
	if (desc->pInfoFnc) {
		desc->pInfoFnc(ctx);
		return 0;
	}
	if (ctx->hdr.PLL) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen %d", ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return 0;
	}
	if (desc->objLenByte && desc->pObjData)
		crc = ipsCrc32(IPS_CRC32_INIT, desc->pObjData, desc->objLenByte);

	/* The 14 bytes checked below are three 32-bit values plus the 16-bit name length: a 10-byte
	   name needs 24. */
	nameLen = desc->nameLen <= IPS_MSC_OBJ_NAME_MAX ? desc->nameLen : IPS_MSC_OBJ_NAME_MAX;
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "RamoName:%s RamoLen:%d RamoPerm:0x%08x RamoCrc:0x%08x",
		    desc->name, desc->objLenByte, desc->objPerm, crc);
	if (!mscTxFits(ctx, 14u + nameLen, __func__))
		return 1;
	ipsStreamPutU32(&ctx->tx, desc->objLenByte);
	ipsStreamPutU32(&ctx->tx, desc->objPerm);
	ipsStreamPutU32(&ctx->tx, crc);
	ipsStreamPutString(&ctx->tx, desc->name, nameLen);
	return 0;
}
