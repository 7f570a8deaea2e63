/*
 * zoq_ipsm_ipm: the image processing manager, module 2. Runs the vision
 * program on every image the FPGA announces and hands the results back.
 */
#include <stdio.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "startup.h"

static IpmModuleData ipmData;

int main(int argc, char **argv)
{
	IpmModuleData *d = &ipmData;
	unsigned level = 0;

	if (ipsParseCmdLine(&argc, argv, &level))
		ipsPrintErrorAndExit("Invalid command line argument");
	printf("IPS Module %s[%d] Logging Level: %d\n", IPM_MODULE_NAME, IPS_MID_IPM,
	       (int)level);
	fflush(stdout);

	/* the vision runtime resolves its relative paths against it */
	if (chdir(IPM_WORK_DIR) != 0)
		ipsPrintErrorAndExit("main/chdir");
	if (moduleInit(d, level))
		ipsPrintErrorAndExit("moduleInit");

	printf("IPS Module %s[%d] Version: %s OP\n", IPM_MODULE_NAME, IPS_MID_IPM,
	       IPM_VERSION);
	fflush(stdout);
	ipsLogPrint(IPS_LOG_NOTICE, "main", "IPSM[%d] Version:%s started successfully",
		    IPS_MID_IPM, IPM_VERSION);
	if (sd_notify(0, "READY=1") < 0)
		ipsPrintErrorAndExit("sd_notify");

	idleLoop(d);
	return moduleExit(d);
}
