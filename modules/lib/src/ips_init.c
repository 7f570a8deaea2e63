/*
 * Library start-up against the PCIe driver: open the device, check its
 * version, read its configuration, map the IMG and MSC channels and BAR 0,
 * open the broker's queues.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ips_internal.h"

static off_t handleOffset(uint32_t hnd)
{
	return (off_t)hnd * (off_t)sysconf(_SC_PAGESIZE);
}

static void *mapHandle(int fd, uint32_t hnd, size_t len)
{
	void *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
		       handleOffset(hnd));
	return p == MAP_FAILED ? NULL : p;
}

/* The count and size the driver configuration announced for a direction. */
static void cfgDir(const ZpdDrvCfgPara *cfg, unsigned chan, unsigned dir,
		   uint32_t *num, uint32_t *size)
{
	int img = chan == IPS_COM_CHAN_IMG, f2c = dir == IPS_COM_F2C;

	*num = img ? (f2c ? cfg->imgF2cNum : cfg->imgC2fNum)
		   : (f2c ? cfg->mscF2cNum : cfg->mscC2fNum);
	*size = img ? (f2c ? cfg->imgF2cSize : cfg->imgC2fSize)
		    : (f2c ? cfg->mscF2cSize : cfg->mscC2fSize);
}

static int mapComDir(IpsLibData *d, unsigned chan, unsigned dir,
		     const ZpdComDirInfo *info, IPS_COM_DIR *out)
{
	uint32_t cfgNum, cfgSize, i;

	memset(out, 0, sizeof(*out));
	ipsComDirSetName(out, chan, dir);

	/* the directory holds at most 128 buffers; sizes must match the
	 * configuration that message index checks rely on */
	cfgDir(&d->drvCfg, chan, dir, &cfgNum, &cfgSize);
	if (info->num == 0 || info->num > IPS_COM_DIR_BUF_MAX ||
	    info->num != cfgNum || info->bufSize != cfgSize) {
		ipsLogPrint(IPS_LOG_ERROR, "mapComChannel",
			    "%s: %u buffers of %u bytes, configured %u of %u",
			    out->name, info->num, info->bufSize, cfgNum, cfgSize);
		return 1;
	}

	out->descTab = mapHandle(d->drvFd, info->descTabHnd,
				 (size_t)info->num * 8u);
	if (!out->descTab)
		return 1;
	for (i = 0; i < info->num; i++) {
		uint8_t *addr = mapHandle(d->drvFd, info->objHndRange[0] + i,
					  info->bufSize);

		if (!addr)
			return 1;
		out->buf[i].index = i;
		out->buf[i].state = 0;
		out->buf[i].size = info->bufSize;
		out->buf[i].addr = addr;
		ipsLogPrint(IPS_LOG_DEBUG, "mapComChannel",
			    "%s[%03d].addr:0x%08x dtPhyBufAddr:0x%08x size:%d",
			    out->name, (int)i, (unsigned)(uintptr_t)addr,
			    ipsShmRead32(&out->descTab[2 * i]),
			    (int)info->bufSize);
	}
	out->num = info->num;
	out->size = info->bufSize;
	return 0;
}

static int mapComChannel(IpsLibData *d, unsigned chan, IPS_COM_DIR dirs[2])
{
	ZpdIoctlArg arg;
	ZpdComChanInfo info;
	unsigned dir;

	memset(&arg, 0, sizeof(arg));
	arg.w[0] = chan;
	if (ioctl(d->drvFd, ZPD_IOCTL_CMD_GET_COM_CHAN_INFO, &arg) != 0)
		return 1;
	memcpy(&info, arg.w, sizeof(info));
	for (dir = IPS_COM_F2C; dir <= IPS_COM_C2F; dir++)
		if (mapComDir(d, chan, dir, &info.dir[dir], &dirs[dir]))
			return 1;
	return 0;
}

static int mapPcieBar(IpsLibData *d)
{
	ZpdIoctlArg arg;
	ZpdBarInfo bar;
	void *addr;

	memset(&arg, 0, sizeof(arg));
	arg.w[0] = 0;
	if (ioctl(d->drvFd, ZPD_IOCTL_CMD_GET_BAR_INFO, &arg) != 0)
		return 1;
	memcpy(&bar, arg.w, sizeof(bar));
	addr = mapHandle(d->drvFd, bar.hnd, bar.len);
	if (!addr)
		return 1;
	d->barAddr = addr;
	d->barLen = bar.len;
	ipsLogPrint(IPS_LOG_DEBUG, "mapPcieBar",
		    "map.PCIe.bar[%d].addr:0x%08x size:%d", 0,
		    (unsigned)(uintptr_t)addr, (int)bar.len);
	return 0;
}

static int fail(const char *text)
{
	ipsLogPrint(IPS_LOG_ERROR, "ipsLibInit", "%s", text);
	return 1;
}

int ipsLibInit(void)
{
	IpsLibData *d = ipsGetLibData();
	ZpdIoctlArg arg;
	int fd;

	/* device: the open waits until the driver has seen the FPGA ready */
	snprintf(d->devPath, sizeof(d->devPath), "/dev/%s", ZPD_DRIVER_NAME);
	fd = open(d->devPath, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return fail("Z&Q PCIe driver is not loaded");
	d->drvFd = fd;

	/* version, refused before anything is mapped */
	memset(&arg, 0, sizeof(arg));
	if (ioctl(d->drvFd, ZPD_IOCTL_CMD_GET_DRV_INFO, &arg) != 0)
		return fail("ZPD_IOCTL_CMD_GET_DRV_INFO");
	memcpy(d->drvVersion, arg.w, sizeof(d->drvVersion));
	if (ipsDrvVersionCheck(d->drvVersion))
		return 1;
	/* the check passed: every number fits an int */
	ipsLogPrint(IPS_LOG_INFO, "ipsLibInit", "Open Z&Q PCIe Driver %s Ver:%d.%d.%d",
		    d->devPath, (int)d->drvVersion[0], (int)d->drvVersion[1],
		    (int)d->drvVersion[2]);

	/* configuration */
	memset(&arg, 0, sizeof(arg));
	if (ioctl(d->drvFd, ZPD_IOCTL_CMD_GET_DRV_CFG_PARA, &arg) != 0)
		return fail("ZPD_IOCTL_CMD_GET_DRV_CFG_PARA");
	memcpy(&d->drvCfg, arg.w, sizeof(d->drvCfg));
	if (ipsMscBufSizeCheck(&d->drvCfg, "ipsLibInit"))
		return 1;

	/* channels and register window */
	if (mapComChannel(d, IPS_COM_CHAN_IMG, d->imgDir) ||
	    mapComChannel(d, IPS_COM_CHAN_MSC, d->mscDir))
		return fail("PCIe COM Channel Mapping");
	if (mapPcieBar(d))
		return fail("PCIe BAR Mapping");

	/* the broker creates its queues before anyone initialises */
	d->mbrRxMq = mq_open(IPS_MQ_NAME_RX_MBR, O_WRONLY);
	if (d->mbrRxMq == (mqd_t)-1)
		return fail("mq_open(MBR RX MQ) Message Broker must already be running");
	d->mbrTxMq = mq_open(IPS_MQ_NAME_TX_MBR, O_WRONLY);
	if (d->mbrTxMq == (mqd_t)-1)
		return fail("mq_open(MBR TX MQ) Message Broker must already be running");

	/* DMA_R and DMA_W address the IMG C2F buffers */
	d->dmaDir = d->imgDir[IPS_COM_C2F];

	ipsLogPrint(IPS_LOG_INFO, "ipsLibInit",
		    "Successful initialization of the IPS Library: %s[%d]",
		    d->moduleName, d->moduleId);
	d->initialised = 1;
	return 0;
}
