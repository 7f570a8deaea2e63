/*
 * Test support: the state ipsLibInit leaves behind, over caller memory.
 */
#include <string.h>

#include "ips_internal.h"
#include "ips_lib_testing.h"

/* Fills the library's shared state from a caller's setup record. The buffer counts and a driver
   configuration built from the record are checked first, and nothing is stored here until both
   checks pass. Each direction's buffers are then laid end to end over the caller's memory, so with
   size 4096 buffer 2 starts at byte 8192. That memory is not copied and must outlive its use. */
static void fillDir(IPS_COM_DIR *out, unsigned chan, unsigned d,
		    const IpsLibTestDir *in)
{
	uint32_t i;

	memset(out, 0, sizeof(*out));
	ipsComDirSetName(out, chan, d);
	out->descTab = in->descTab;
	out->num = in->num;
	out->size = in->size;
	for (i = 0; i < in->num; i++) {
		out->buf[i].index = i;
		out->buf[i].size = in->size;
		out->buf[i].addr = in->mem ? in->mem + (size_t)i * in->size : NULL;
	}
}

int ipsLibTestSetupChannels(const IpsLibTestSetup *s)
{
	IpsLibData *d = ipsGetLibData();
	ZpdDrvCfgPara cfg;
	unsigned k;

	if (!s)
		return 1;
	/* fillDir writes num entries into the fixed buf array, so larger counts must be refused before
	   it runs. */
	for (k = 0; k < 2; k++)
		if (s->img[k].num > IPS_COM_DIR_BUF_MAX ||
		    s->msc[k].num > IPS_COM_DIR_BUF_MAX) {
			ipsLogPrint(IPS_LOG_ERROR, "ipsLibTestSetupChannels",
				    "more than %d buffers in a direction",
				    IPS_COM_DIR_BUF_MAX);
			return 1;
		}

	memset(&cfg, 0, sizeof(cfg));
	cfg.version = 1;
	cfg.imgF2cNum = s->img[IPS_COM_F2C].num;
	cfg.imgF2cSize = s->img[IPS_COM_F2C].size;
	cfg.imgC2fNum = s->img[IPS_COM_C2F].num;
	cfg.imgC2fSize = s->img[IPS_COM_C2F].size;
	cfg.mscF2cNum = s->msc[IPS_COM_F2C].num;
	cfg.mscF2cSize = s->msc[IPS_COM_F2C].size;
	cfg.mscC2fNum = s->msc[IPS_COM_C2F].num;
	cfg.mscC2fSize = s->msc[IPS_COM_C2F].size;
	cfg.fpgaPara = s->fpgaPara;
	if (ipsMscBufSizeCheck(&cfg, "ipsLibTestSetupChannels"))
		return 1;

	d->drvCfg = cfg;
	memcpy(d->drvVersion, s->drvVersion, sizeof(d->drvVersion));
	for (k = 0; k < 2; k++) {
		fillDir(&d->imgDir[k], IPS_COM_CHAN_IMG, k, &s->img[k]);
		fillDir(&d->mscDir[k], IPS_COM_CHAN_MSC, k, &s->msc[k]);
	}
	/* A struct copy, so it has to follow the loop; both directions then point at the same buffer
	   memory. */
	d->dmaDir = d->imgDir[IPS_COM_C2F];
	d->barAddr = s->barAddr;
	d->barLen = s->barLen;
	d->mbrRxMq = s->mbrRxMq;
	d->mbrTxMq = s->mbrTxMq;
	d->initialised = 1;
	return 0;
}
