/* "Camera Name": the name the master gives the camera, kept in RAM. */
#include <string.h>

#include "sys_data.h"
#include "sys_objects.h"

void mscObjGet_Camera_Name(MscReqCtx *ctx)
{
	const char *name = sysData()->cameraName;

	if (sysRequireEmptyPayload(ctx))
		return;
	ipsStreamPutString(&ctx->tx, name, (uint16_t)strlen(name));
}

void mscObjSet_Camera_Name(MscReqCtx *ctx)
{
	char name[SYS_CAMERA_NAME_MAX];
	uint16_t n = 0;

	/* the length prefix must describe exactly the rest of the payload */
	if (ctx->hdr.PLL >= 2) {
		n = ipsStreamGetU16(&ctx->rx);
		ipsStreamRxSetPos(&ctx->rx, 0);
	}
	if (ctx->hdr.PLL < 2 || ctx->hdr.PLL != 2u + n) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen: %d", ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	n = ipsStreamGetString(&ctx->rx, name, sizeof(name));
	if (n == 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid Camera Name length");
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_VALUE);
		return;
	}
	memcpy(sysData()->cameraName, name, n);
	sysData()->cameraName[n] = '\0';
	ipsLogPrint(IPS_LOG_NOTICE, __func__, "Camera Name: %s", sysData()->cameraName);
}
