/*
 * Small helpers shared by the library's files: error texts, the MSC buffer
 * size check and the names of channel directions.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>

#include "ips_internal.h"

const char *ipsErrText(int err, char *buf, size_t len)
{
	/* GNU strerror_r: returns a static text or one built in buf */
	return strerror_r(err, buf, len);
}

int ipsMscBufSizeCheck(const ZpdDrvCfgPara *cfg, const char *fnc)
{
	/* a frame with the largest payload must fit both directions */
	if (cfg->mscF2cSize >= IPS_MSC_BUF_SIZE_MIN &&
	    cfg->mscC2fSize >= IPS_MSC_BUF_SIZE_MIN)
		return 0;
	ipsLogPrint(IPS_LOG_ERROR, fnc,
		    "MSC buffers too small: F2C %u, C2F %u bytes, at least %u required",
		    cfg->mscF2cSize, cfg->mscC2fSize, IPS_MSC_BUF_SIZE_MIN);
	return 1;
}

void ipsComDirSetName(IPS_COM_DIR *dir, unsigned chan, unsigned d)
{
	snprintf(dir->name, sizeof(dir->name), "%s.%s",
		 chan == IPS_COM_CHAN_IMG ? "IMG" :
		 chan == IPS_COM_CHAN_MSC ? "MSC" : "NET",
		 d == IPS_COM_F2C ? "F2C" : "C2F");
}
