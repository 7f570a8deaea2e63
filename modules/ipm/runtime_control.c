/*
 * Start and reload of the vision runtime.
 */
#include <unistd.h>

#include "acq_config.h"
#include "camera_model.h"
#include "runtime_control.h"

/* Starts a program and gives it the stored settings, then registers. */
static void startRuntime(IpmModuleData *d, int32_t mode)
{
	/* after a failed start the runtime runs no program: every image is
	 * answered with status 64 until a start succeeds */
	if (vsm_init(mode))
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "vsm_init(%d) failed: images are not processed", (int)mode);
	ipmAcqConfigApply(d);
	ipmCameraModelApply(d);

	if (ipsModuleRegister(IPS_MID_IPM, IPS_MQ_NAME_RX_IPM))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "ipsModuleRegister(%s)",
			    IPS_MQ_NAME_RX_IPM);
}

static int unregister(void)
{
	if (ipsModuleUnregister(IPS_MID_IPM)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "ipsModuleRegister(%s)",
			    IPS_MQ_NAME_RX_IPM);
		return 1;
	}
	return 0;
}

void exe_IPS_EVENT_TYPE_INIT_VSM(IpmModuleData *d)
{
	ipsLogPrint(IPS_LOG_INFO, __func__, "IPS_EVENT_TYPE_INIT_VSM");
	if (unregister())
		return;
	startRuntime(d, VSM_INIT_EMPTY);
}

void exe_IPS_EVENT_TYPE_APPLY_VP(IpmModuleData *d)
{
	ipsLogPrint(IPS_LOG_INFO, __func__, "IPS_EVENT_TYPE_APPLY_VP");
	if (unregister())
		return;
	if (vsm_shutdown())
		ipsLogPrint(IPS_LOG_ERROR, __func__, "vsm_shutdown failed");
	/* the runtime resolves its relative paths against this directory */
	if (chdir(d->workDir) != 0)
		ipsPrintErrorAndExit("APPLY_VP/chdir");
	startRuntime(d, VSM_INIT_FROM_DIR);
}
