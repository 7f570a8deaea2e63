/*
 * The driver version check of the library start-up.
 */
#include <stdio.h>
#include <string.h>

#include "ips_internal.h"
#include "semver.h"

/* Accepts drivers 0.x.y with x at most 710 (caret rule on 0.710.0). */
int ipsDrvVersionCheck(const uint32_t version[3])
{
	semver_t actual, required;
	char text[128];
	int ok;

	memset(&actual, 0, sizeof(actual));
	memset(&required, 0, sizeof(required));
	/* unsigned: a word above INT_MAX printed signed ("-1.0.0") would
	 * parse as 0.0.0 with a prerelease and pass the caret test */
	snprintf(text, sizeof(text), "%u.%u.%u", version[0], version[1],
		 version[2]);
	if (semver_parse(text, &actual) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "ipsLibInit",
			    "Cannot parse Z&Q PCIe version \"%s\"", text);
		semver_free(&actual);
		return 1;
	}
	if (semver_parse(IPS_DRV_VERSION_REQUIRED, &required) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "ipsLibInit",
			    "Cannot parse required Z&Q PCIe version \"%s\"",
			    IPS_DRV_VERSION_REQUIRED);
		semver_free(&required);
		semver_free(&actual);
		return 1;
	}
	ok = semver_satisfies(required, actual, "^");
	semver_free(&required);
	semver_free(&actual);
	if (!ok) {
		ipsLogPrint(IPS_LOG_ERROR, "ipsLibInit",
			    "Invalid Z&Q PCIe driver version: required:%s actual:%s",
			    IPS_DRV_VERSION_REQUIRED, text);
		return 1;
	}
	return 0;
}
