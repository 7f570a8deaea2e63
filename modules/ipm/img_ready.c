/*
 * Image-ready path and result hand-over.
 */
#include <string.h>
#include <time.h>

#include "fpga_data.h"
#include "img_ready.h"
#include "ipm_msg.h"
#include "ipm_regs.h"

/* A section of a block, or null when the directory lacks it or it would
 * reach past the block (the directory comes from the other side). */
static uint8_t *findSection(uint8_t *block, uint32_t blockSize, uint16_t id,
			    uint32_t *len)
{
	uint32_t n = 0;
	uint8_t *p;
	uintptr_t off;

	p = DataId_find((IdHeader *)(void *)block, id, &n);
	if (!p)
		return NULL;
	/* p may lie outside the block: its offset, not a pointer difference */
	off = (uintptr_t)p - (uintptr_t)block;
	if (off > blockSize || n > blockSize - off)
		return NULL;
	*len = n;
	return p;
}

/* Net time of the input: word 0 of DataId 3; 0 when the section is missing. */
static int32_t inputNetTime(IpsComBuf *in)
{
	uint32_t len = 0;
	int32_t v;
	uint8_t *p = findSection(in->addr, in->size, DATA_ID_NETTIME, &len);

	if (!p || len < sizeof(v)) {
		ipsLogPrint(IPS_LOG_WARNING, __func__, "Image[%d] without net time",
			    (int)in->index);
		return 0;
	}
	memcpy(&v, p, sizeof(v));
	return v;
}

/* Discards what a failed run wrote into the result section. */
static void zeroResults(IpsComBuf *out)
{
	uint32_t len = 0;
	uint8_t *p = findSection(out->addr, out->size, DATA_ID_RESULTS, &len);

	if (p)
		memset(p, 0, len);
}

/*
 * Without a program nothing describes the outputs: an empty result section
 * goes to the master so the image still flows as in an empty program.
 */
static void emptyResultBlock(IpsComBuf *out)
{
	IdHeader *idh = (IdHeader *)(void *)out->addr;

	if (out->size < ID_HEADER_DATA_OFFSET)
		return;
	IdHeader_init(idh);
	DataId_write(idh, DATA_ID_RESULTS, ID_HEADER_DATA_OFFSET, 0);
}

/* Runs the program (unless skipped); the status to record. */
static uint16_t runProgram(IpmModuleData *d, uint32_t i)
{
	IpsComBuf *in = &d->imgDir[IPS_COM_F2C].buf[i];
	IpsComBuf *out = &d->imgDir[IPS_COM_C2F].buf[i];
	VsmOperationRequest req;
	int rc;

	if (d->acqConfig.v100.skip_image_processing)
		return 0;

	memset(&req, 0, sizeof(req));
	req.input = in->addr;
	req.inputSize = in->size;
	req.result = out->addr;
	req.resultSize = out->size;
	req.acqConfig = &d->acqConfig;
	req.imgDir = (struct IPS_COM_DIR *)d->imgDir;
	req.imgDir2 = (struct IPS_COM_DIR *)d->imgDir;
	req.imgIdx = (int)i;
	rc = vsm_operation(&req);
	if (rc == 0)
		return 0;

	zeroResults(out);
	vsm_set_nettime(inputNetTime(in));
	return (uint16_t)rc;
}

static uint32_t elapsedMs(const struct timespec *start)
{
	struct timespec now;
	uint32_t us;

	clock_gettime(CLOCK_MONOTONIC, &now);
	us = (uint32_t)((now.tv_sec - start->tv_sec) * 1000000 +
			now.tv_nsec / 1000 - start->tv_nsec / 1000);
	return us / 1000;
}

int ipmSendDbEnter(uint32_t i)
{
	IpsMsg msg;

	ipmMsgInit(&msg, IPS_EVENT_TYPE_IMG_DBENTER, IPS_MSG_PRIO_NORMAL);
	msg.img.imgIdx = (uint8_t)i;
	return ipsMsgTxNoBlocking(ipsGetMbrRxMq(), &msg, IPS_MSG_LEN_IMG);
}

void exe_IPS_EVENT_TYPE_IMG_READY(IpmModuleData *d, const IpsMsg *msg)
{
	IPS_COM_DIR *f2c = &d->imgDir[IPS_COM_F2C];
	IPS_COM_DIR *c2f = &d->imgDir[IPS_COM_C2F];
	struct timespec start;
	uint16_t status = 0;
	uint32_t i;

	clock_gettime(CLOCK_MONOTONIC, &start);
	if (ipsMsgGetImgBufIdx(msg, &i) || i >= f2c->num || i >= c2f->num) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid Image Buffer IDX");
		ipsEwmRegisterSet(IPS_EWM_REG_ERROR, IPS_EWM_ERR_IMG_IDX, 1);
		return;
	}
	ipsLogPrint(IPS_LOG_DEBUG, __func__,
		    "Image[%d] received. vsm_operation() w/ ctrl reg @ %p", (int)i,
		    (void *)c2f->pComCrtl);

	/* fresh result block, then the run; without a program, or with
	 * outputs larger than the block, the result section stays empty */
	if (vsm_init_result_block(c2f->buf[i].addr, c2f->buf[i].size, 1)) {
		status = runProgram(d, i);
		vsm_set_status(status);
	} else {
		emptyResultBlock(&c2f->buf[i]);
	}

	if (ipmHshPending(c2f)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "Master not ready for result data, dropping frame %d!", (int)i);
		/* the outputs must not stay located in a block the FPGA refills */
		vsm_release_outputs();
		ipmDescClearOwner(f2c, i);
		return;
	}

	vsm_set_cycletime((uint16_t)elapsedMs(&start));
	vsm_release_outputs();

	/* the image goes on to the HTTP image server, or back to the FPGA */
	if (ipmSendDbEnter(i)) {
		ipmHshRefuse(f2c);
		ipmDescClearOwner(f2c, i);
		ipsLogPrint(IPS_LOG_ERROR, __func__, "HTTPDB Module is busy");
	}

	ipmDescHandOver(c2f, i);
	ipmHshHandOver(c2f, i);
}
