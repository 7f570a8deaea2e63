/*
 * NET channel of the FPGA model: frames for the CPU go into NET F2C through
 * the hardware's receive path; frames the CPU handed over on NET C2F are
 * taken by the watcher and kept for the control interface.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "model_shm.h"
#include "model_internal.h"

int fpgaModelNetSend(FpgaModel *m, const void *frame, size_t len)
{
	uint64_t start = modelNowNs(), waited = 0;
	int err;

	if (len == 0)
		return -EMSGSIZE;
	pthread_mutex_lock(&m->netLock);
	/* the CPU takes one batch at a time */
	while ((err = m->hw.netRx(m->hw.ctx, frame, len)) == -EBUSY &&
	       waited < MODEL_HSH_WAIT_MS * 1000000ull) {
		modelBackoff(waited);
		waited = modelNowNs() - start;
	}
	pthread_mutex_unlock(&m->netLock);
	/* no receive buffer: the interface is down */
	return err == -ENODEV || err == -EBUSY ? -EAGAIN : err;
}

static void keepFrame(void *ctx, const void *data, uint32_t len)
{
	FpgaModel *m = ctx;
	ModelItem it = modelItemCopy(0, 0, data, len);

	pthread_mutex_lock(&m->lock);
	modelQueuePush(&m->netOut, &it);
	pthread_cond_broadcast(&m->cond);
	pthread_mutex_unlock(&m->lock);
}

int modelNetTakeFrames(FpgaModel *m)
{
	int n;

	if (!(modelReg(m, hshReg(ZPD_CHAN_NET, ZPD_DIR_C2F)) & ZPD_HSH_PENDING))
		return 0;
	n = m->hw.netTxTake(m->hw.ctx, keepFrame, m);
	return n > 0 ? n : 0;
}

int fpgaModelNetRecv(FpgaModel *m, unsigned int waitMs, void *frame,
		     size_t cap, size_t *len)
{
	ModelItem it;
	int err = modelTake(m, &m->netOut, UINT32_MAX, waitMs, &it);

	if (err)
		return err;
	*len = it.len < cap ? it.len : cap;
	memcpy(frame, it.data, *len);
	free(it.data);
	return 0;
}
