/*
 * "System Reboot": answers first, then restarts the system. A process that
 * may not restart it (no CAP_SYS_BOOT) says so instead of answering success
 * and then waiting for a restart that never comes.
 */
#include <sys/reboot.h>
#include <unistd.h>

#include "sys_objects.h"
#include "sys_priv.h"

#define SYS_REBOOT_DELAY_MS	500

void mscObjExe_System_Reboot(MscReqCtx *ctx)
{
	if (sysRequireEmptyPayload(ctx))
		return;
	if (!sysPrivMayReboot()) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Reboot refused: not permitted to restart the system");
		ipsMscSetCec(ctx, IPS_MSC_CEC_SET_FAILED);
		return;
	}
	/* the master gets its answer before the system goes down */
	ipsMscSendResponse(ctx->pRxBuf, ctx->pTxBuf, 0, IPS_MSC_CEC_SUCCESS);
	ipsMscSetDeferred(ctx);

	ipsLogPrint(IPS_LOG_NOTICE, __func__, "Reboot in %d ms .....", SYS_REBOOT_DELAY_MS);
	usleep(SYS_REBOOT_DELAY_MS * 1000);
	sync();
	sysPrivReboot(RB_AUTOBOOT);
	for (;;) {
		usleep(SYS_REBOOT_DELAY_MS * 1000);
		ipsLogPrint(IPS_LOG_WARNING, __func__, "Reboot now ....");
	}
}
