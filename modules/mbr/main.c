/*
 * zoq_ipsm_mbr: the message broker, module 0. Starts first, serves the FPGA
 * and routes between the modules until the system shuts down.
 */
#include <stdio.h>

#include <systemd/sd-daemon.h>

#include "mbr_data.h"
#include "mbr_state.h"
#include "registry.h"
#include "startup.h"

static MbrModuleData mbrData;

static void shutdownBroker(MbrModuleData *d)
{
	mbrSetInit(d, 0, "main");
	mbrSleepMs(100);
	if (d->rxMq != (mqd_t)-1) {
		mq_close(d->rxMq);
		mq_unlink(IPS_MQ_NAME_RX_MBR);
	}
	if (ipsLibExit())
		ipsLogPrint(IPS_LOG_ERROR, "main", "IPSM exit");
	else
		ipsLogPrint(IPS_LOG_INFO, "main", "IPSM exit successfully");
	printf("IPS Module %s[%d] exit\n", MBR_MODULE_NAME, IPS_MID_MBR);
	fflush(stdout);
}

int main(int argc, char **argv)
{
	MbrModuleData *d = &mbrData;
	unsigned level = 0;

	if (ipsParseCmdLine(&argc, argv, &level))
		ipsPrintErrorAndExit("Invalid command line argument");
	printf("IPS Module %s[%d] Logging Level: %d\n", MBR_MODULE_NAME,
	       IPS_MID_MBR, (int)level);
	fflush(stdout);

	moduleInit(d, level);
	mbrSetInit(d, 1, "main");

	ipsLogPrint(IPS_LOG_DEBUG, "moduleInit", "OK");
	printf("IPS Module %s[%d] Version: %s OP\n", MBR_MODULE_NAME, IPS_MID_MBR,
	       MBR_VERSION);
	fflush(stdout);
	ipsLogPrint(IPS_LOG_NOTICE, "main", "IPSM[%d] Version:%s started successfully",
		    IPS_MID_MBR, MBR_VERSION);
	/* ready means frames for module 0 are routed: its registration, which
	 * the receive thread handles, must have taken effect */
	if (mbrRegistryWaitRegistered(d, IPS_MID_MBR, 1000))
		ipsLogPrint(IPS_LOG_WARNING, "main", "IPSM %d not registered yet",
			    IPS_MID_MBR);
	if (sd_notify(0, "READY=1") < 0)
		ipsPrintErrorAndExit("sd_notify");

	mbrIdleLoop(d);
	shutdownBroker(d);
	return 0;
}
