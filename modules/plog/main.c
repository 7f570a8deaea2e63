/*
 * zoq_ipsm_plog: submits one fieldbus (POWERLINK) log entry to the broker.
 */
#include <stdio.h>
#include <string.h>

#include "ips_lib.h"
#include "plog_options.h"

int main(int argc, char **argv)
{
	IpsModuleCfg cfg = { .moduleId = IPS_MID_PLOG };
	PlogOptions opt;
	int rc;

	switch (plogParseOptions(argc, argv, &opt, stdout, stderr)) {
	case PLOG_HELP:
		return 0;
	case PLOG_USAGE_ERROR:
		return 1;
	default:
		break;
	}

	strcpy(cfg.name, "PLOG");
	if (ipsLibConfigure(0, cfg) || ipsLibInit())
		ipsPrintErrorAndExit("moduleInit");

	if (opt.verbose)
		printf("ipsPlkLog(%d, %d, %d, %d, %#x, %#x)\n", (int)opt.severity,
		       (int)opt.domain, opt.subdevice, opt.code, opt.info1,
		       opt.info2);
	/* the caller must know when the entry never reached the broker */
	rc = ipsPlkLog(opt.severity, opt.domain, opt.subdevice, opt.code,
		       opt.info1, opt.info2);
	if (rc)
		fprintf(stderr, "log entry could not be submitted\n");
	ipsLibExit();
	return rc ? 1 : 0;
}
