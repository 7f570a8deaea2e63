/*
 * zoq_ipsm_httpdb: the HTTP image server module. Serves the newest
 * processed image as diagnosis BMP or JPEG on port 8080 and returns every
 * image buffer it no longer needs to the FPGA.
 */
#include <stdio.h>

#include <systemd/sd-daemon.h>

#include "http_server.h"
#include "module.h"

static HttpdbModuleData module;

int main(int argc, char **argv)
{
	unsigned level = 0;

	if (ipsParseCmdLine(&argc, argv, &level))
		ipsPrintErrorAndExit("Invalid command line argument");
	printf("IPS Module %s[%d] Logging Level: %d\n", HTTPDB_MODULE_NAME,
	       IPS_MID_HTTPDB, (int)level);
	fflush(stdout);

	if (moduleInit(&module, level, ipsLibInit))
		ipsPrintErrorAndExit("moduleInit");
	printf("IPS Module %s[%d] Version: %s OP\n", HTTPDB_MODULE_NAME,
	       IPS_MID_HTTPDB, HTTPDB_VERSION);
	fflush(stdout);
	ipsLogPrint(IPS_LOG_NOTICE, __func__, "IPSM[%d] Version:%s started successfully",
		    IPS_MID_HTTPDB, HTTPDB_VERSION);

	if (sd_notify(0, "READY=1") < 0)
		ipsPrintErrorAndExit("sd_notify");

	httpRunLoop(&module);
	moduleExit(&module);
	return 0;
}
