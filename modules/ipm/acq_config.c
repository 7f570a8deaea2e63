/*
 * Acquisition configuration object and its stored file.
 */
#include <string.h>

#include "acq_config.h"
#include "fpga_data.h"
#include "ipm_msg.h"
#include "msc_objects.h"
#include "stored_file.h"

/* Carries the acquisition block along two paths that share the record's acqConfig. A write by the
   master runs through check, vision runtime, record, forwarding and file, in that order, and ends
   at the first step that fails. At start, ipmAcqConfigReread fills the record from the file, and
   ipmAcqConfigApply can then hand it to the runtime. Both paths measure the block against the
   sizes in imgDir, so that directory has to be filled beforehand. Version 0 in the record means
   that no block is held. */
static const StoredFileNames fileNames = {
	.store = "image acq config",
	.check = "image acquisition config",
	.reread = "IACfg",
};

uint32_t ipmAcqConfigCheck(const ipsm_acq_config_versioned *cfg,
			   uint32_t inputSize)
{
	const ipsm_acq_config_v100 *c = &cfg->v100;

	/* The version is tested first, because the v100 fields have no meaning under another one. */
	if (cfg->version != IPSM_ACQ_CONFIG_VERSION_100)
		return IPS_MSC_CEC_UNKNOWN_IACFG_VERSION;
	/* The image section lies behind 5380 bytes of directory and other sections (512 + 2048 + 4 +
	   1792 + 1024). A 1280 x 1024 section therefore needs an inputSize of at least 1310720 + 5380
	   = 1316100, however small the image in it is. */
	if (!DataId_imageFits(c->imageWidth, c->imageHeight, c->imageWidthMax,
			      c->imageHeightMax, inputSize)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "image %hu x %hu in a %hu x %hu section does not fit %u Bytes",
			    c->imageWidth, c->imageHeight, c->imageWidthMax,
			    c->imageHeightMax, inputSize);
		return IPS_MSC_CEC_INVALID_VALUE;
	}
	return 0;
}

static int forward(const ipsm_acq_config_versioned *cfg)
{
	IpsMsg msg;

	ipmMsgInit(&msg, IPS_EVENT_TYPE_IMG_ACQCONFIG, IPS_MSG_PRIO_NORMAL);
	memcpy(msg.acqConfig.config, cfg->raw, IPS_ACQ_CONFIG_LEN);
	return ipsMsgTxNoBlocking(ipsGetMbrRxMq(), &msg, IPS_MSG_LEN_ACQ_CONFIG);
}

int ipmAcqConfigApply(IpmModuleData *d)
{
	if (!d->acqConfig.version)
		return 0;
	if (vsm_acq_config(&d->acqConfig, d->imgDir[IPS_COM_F2C].size,
			   d->imgDir[IPS_COM_C2F].size) == VSM_ACQ_ACCEPTED)
		return 0;
	/* refused now, refused at every start: drop it for good */
	ipsLogPrint(IPS_LOG_ERROR, __func__,
		    "vision runtime refused the stored IACfg Block ..deleting");
	/* Version 0 makes a further call return 0 without asking the runtime again. */
	memset(&d->acqConfig, 0, sizeof(d->acqConfig));
	storedFileRemove(d->acqConfigPath);
	return 1;
}

void mscObj_writeAcqConfig(MscReqCtx *ctx)
{
	IpmModuleData *d = ipmFromCtx(ctx);
	ipsm_acq_config_versioned cfg;
	uint32_t cec;

	/* the dispatcher leaves the length of this object to us */
	if (ctx->hdr.PLL != IPSM_ACQ_CONFIG_SIZE) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen: %d",
			    ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	/* Read into a local copy, so that the record keeps its earlier block until the check and the
	   runtime have both accepted the new one. */
	if (ipsStreamGetBytes(&ctx->rx, cfg.raw, sizeof(cfg.raw))) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	/* a refused block changes nothing */
	cec = ipmAcqConfigCheck(&cfg, d->imgDir[IPS_COM_F2C].size);
	if (cec) {
		ipsMscSetCec(ctx, cec);
		return;
	}

	/* the runtime takes a copy once it accepted the block; a refusal
	 * changes nothing, here or there */
	switch (vsm_acq_config(&cfg, d->imgDir[IPS_COM_F2C].size,
			       d->imgDir[IPS_COM_C2F].size)) {
	case VSM_ACQ_ACCEPTED:
		break;
	case VSM_ACQ_UNKNOWN_VERSION:
		ipsMscSetCec(ctx, IPS_MSC_CEC_UNKNOWN_IACFG_VERSION);
		return;
	default:
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "vision runtime refused the Image Acquisition Configuration");
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_VALUE);
		return;
	}

	d->acqConfig = cfg;
	ipsLogPrint(IPS_LOG_DEBUG, __func__,
		    "Received a v100 Image Acquisition Configuration Block for a %hd x %hd image!",
		    (short)cfg.v100.imageWidth, (short)cfg.v100.imageHeight);

	/* A failed forward skips the file write as well, while the record and the runtime already hold
	   the new block. */
	if (forward(&d->acqConfig)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "cannot forward Image Acquisition Configuration frame to MBR!");
		goto failed;
	}
	if (storedFileWrite(d->acqConfigPath, d->acqConfig.raw,
			    IPSM_ACQ_CONFIG_SIZE, &fileNames))
		goto failed;
	return;

failed:
	/* applied, but not fully taken over: the master must not see success */
	ipsMscSetCec(ctx, IPS_MSC_CEC_SET_FAILED);
}

int ipmAcqConfigReread(IpmModuleData *d)
{
	ipsm_acq_config_versioned *cfg = &d->acqConfig;
	StoredFileResult res;

	/* Cleared first, so that an earlier block cannot pass for a stored one when the file supplies
	   none. */
	memset(cfg, 0, sizeof(*cfg));
	res = storedFileReread(d->acqConfigPath, cfg->raw, sizeof(cfg->raw),
			       &fileNames);
	if (res == STORED_FILE_ERROR)
		return 1;
	if (res != STORED_FILE_READ && res != STORED_FILE_INCOMPLETE)
		return 0;
	if (res == STORED_FILE_READ && cfg->version == IPSM_ACQ_CONFIG_VERSION_100)
		ipsLogPrint(IPS_LOG_DEBUG, __func__,
			    "Re-read a v100 Image Acquisition Configuration Block for a %hd x %hd image!",
			    (short)cfg->v100.imageWidth, (short)cfg->v100.imageHeight);
	if (res == STORED_FILE_READ && cfg->version != IPSM_ACQ_CONFIG_VERSION_100)
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "Re-read an unknown IACfg Block version %d", cfg->version);

	/* a block the master could not write now would be refused at every
	 * start: drop it for good */
	if (cfg->version &&
	    ipmAcqConfigCheck(cfg, d->imgDir[IPS_COM_F2C].size) != 0) {
		memset(cfg, 0, sizeof(*cfg));
		/* After an incomplete read only the record is cleared here; the file is removed only for a
		   refused block that was read whole. */
		if (res == STORED_FILE_READ) {
			ipsLogPrint(IPS_LOG_ERROR, __func__,
				    "refused stored IACfg Block ..deleting");
			storedFileRemove(d->acqConfigPath);
		}
	}
	return 0;
}
