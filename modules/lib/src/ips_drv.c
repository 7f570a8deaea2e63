/*
 * Driver services after start-up: copies of the channel directories, the
 * BAR 0 window, configuration, version, descriptor and application exit.
 */
#include <errno.h>
#include <string.h>
#include <sys/ioctl.h>

#include "ips_internal.h"

/* Hands out what ipsLibInit stored in the shared library record. Channel directories, the BAR 0
   window and the driver version come from that record and hold zeros until start-up has filled
   them, while ipsDrvGetCfgPara asks the driver anew through its descriptor. Stopping the system
   and obtaining the descriptor are reserved for the module whose id is IPS_MID_MBR. */
int ipsGetComDir(unsigned chan, IPS_COM_DIR dir[2])
{
	const IpsLibData *d = ipsGetLibData();

	if (chan == IPS_COM_CHAN_IMG)
		memcpy(dir, d->imgDir, 2 * sizeof(IPS_COM_DIR));
	else if (chan == IPS_COM_CHAN_MSC)
		memcpy(dir, d->mscDir, 2 * sizeof(IPS_COM_DIR));
	else
		return 1;
	return 0;
}

int ipsGetPcieMapInfo(IpsPcieMapInfo *info)
{
	const IpsLibData *d = ipsGetLibData();

	memset(info, 0, sizeof(*info));
	info->barLen = d->barLen;
	info->barAddr = d->barAddr;
	return 0;
}

int ipsDrvGetCfgPara(ZpdDrvCfgPara *cfg)
{
	ZpdIoctlArg arg;

	memset(cfg, 0, sizeof(*cfg));
	memset(&arg, 0, sizeof(arg));
	if (ioctl(ipsGetLibData()->drvFd, ZPD_IOCTL_CMD_GET_DRV_CFG_PARA,
		  &arg) != 0)
		return 1;
	memcpy(cfg, arg.w, sizeof(*cfg));
	return 0;
}

int ipsDrvCfgPrint(const ZpdDrvCfgPara *cfg)
{
	(void)cfg;
	return 0;
}

int ipsDrvGenAppExit(void)
{
	const IpsLibData *d = ipsGetLibData();
	ZpdIoctlArg arg;
	char err[64];

	/* only the broker may stop the system */
	if (d->moduleId != IPS_MID_MBR)
		return 1;
	memset(&arg, 0, sizeof(arg));
	if (ioctl(d->drvFd, ZPD_IOCTL_CMD_GEN_APP_EXIT, &arg) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "ipsDrvGenAppExit",
			    "ZPD_IOCTL_CMD_GEN_APP_EXIT: %s",
			    ipsErrText(errno, err, sizeof(err)));
		return 1;
	}
	return 0;
}

/* Other modules get 0, the value ipsLibExit also uses for "no descriptor", so a caller must treat
   0 as a refusal. The descriptor stays the library's: ipsLibExit closes it. */
int ipsGetDrvFd(void)
{
	const IpsLibData *d = ipsGetLibData();

	return d->moduleId == IPS_MID_MBR ? d->drvFd : 0;
}

void ipsGetDrvVersion(uint32_t *major, uint32_t *minor, uint32_t *patch)
{
	const IpsLibData *d = ipsGetLibData();

	*major = d->drvVersion[0];
	*minor = d->drvVersion[1];
	*patch = d->drvVersion[2];
}
