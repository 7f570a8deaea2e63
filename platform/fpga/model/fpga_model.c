/*
 * The FPGA model's life cycle and its watcher thread, which plays the
 * FPGA's consumer side: it takes result blocks (IMG C2F), MSC answers
 * (MSC C2F) and sent NET frames (NET C2F) whenever the CPU hands them over.
 */
#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#include "model_shm.h"
#include "model_internal.h"

uint64_t modelNowMs(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t modelNowNs(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

void modelSleepUs(unsigned int us)
{
	struct timespec ts = { us / 1000000u, (long)(us % 1000000u) * 1000L };

	while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
		;
}

void modelBackoff(uint64_t waitedNs)
{
	if (waitedNs < MODEL_SPIN_NS)
		sched_yield();
	else
		modelSleepUs(MODEL_NAP_US);
}

int modelRing(FpgaModel *m, unsigned int chan, unsigned int dir,
	      ModelRing *r)
{
	uint32_t ring = ringReg(chan, dir);

	/* as the driver set them up: count in byte 3 of the ring size */
	r->num = modelReg(m, ring) >> 24;
	r->size = modelReg(m, cfgSizeReg(chan, dir));
	r->hsh = hshReg(chan, dir);
	if (r->num == 0 || r->size == 0)
		return -ENODEV;
	r->desc = m->hw.busToPtr(m->hw.ctx,
				 modelReg(m, ring + ZPD_REG_DESC_TAB_OFS),
				 (size_t)r->num * 8u);
	return r->desc ? 0 : -ENODEV;
}

void *modelBuf(FpgaModel *m, const ModelRing *r, uint32_t i, uint32_t len)
{
	if (i >= r->num || len > r->size)
		return NULL;
	return m->hw.busToPtr(m->hw.ctx, descBus(r->desc, i), len);
}

int modelWaitHshFree(FpgaModel *m, uint32_t hsh)
{
	uint64_t start = modelNowNs(), waited;

	while (modelReg(m, hsh) & ZPD_HSH_PENDING) {
		waited = modelNowNs() - start;
		if (waited >= MODEL_HSH_WAIT_MS * 1000000ull)
			return -ETIMEDOUT;
		modelBackoff(waited);
	}
	return 0;
}

void modelHshProduce(FpgaModel *m, uint32_t hsh, uint32_t idx, uint32_t num)
{
	uint32_t old = modelReg(m, hsh);
	uint32_t v = (idx & 0xFFu) << ZPD_HSH_IDX_SHIFT |
		     (num & 0xFFu) << ZPD_HSH_NUM_SHIFT |
		     ((hshSeq(old) + 1u) & 0xFFu) << ZPD_HSH_SEQ_SHIFT |
		     (old & 0x7Eu);

	modelSetReg(m, hsh, v);
	modelSetReg(m, hsh, v | ZPD_HSH_PENDING);
}

void modelTakeBackRefused(FpgaModel *m, const ModelRing *r)
{
	uint32_t h = modelReg(m, r->hsh), first, num, k;

	if (!(h & ZPD_HSH_ERROR) || (h & ZPD_HSH_PENDING))
		return;
	first = (h & ZPD_HSH_IDX_MASK) >> ZPD_HSH_IDX_SHIFT;
	num = (h & ZPD_HSH_NUM_MASK) >> ZPD_HSH_NUM_SHIFT;
	for (k = 0; k < num && k < r->num; k++)
		shmClrBits32(descCtrl(r->desc, (first + k) % r->num), ZPD_DESC_OWNER);
	modelSetReg(m, r->hsh, h & ~ZPD_HSH_ERROR);
}

int modelHandOverF2c(FpgaModel *m, const ModelRing *r, uint32_t i,
		     uint32_t len, unsigned int vector)
{
	uint32_t *ctrl = descCtrl(r->desc, i);
	int err;

	shmUpdate32(ctrl, ZPD_DESC_LEN_MASK | ZPD_DESC_ERROR | ZPD_DESC_OWNER,
		    len << ZPD_DESC_LEN_SHIFT | ZPD_DESC_OWNER);
	err = modelWaitHshFree(m, r->hsh);
	if (err) {
		shmClrBits32(ctrl, ZPD_DESC_OWNER);
		return err;
	}
	/* refused while this entry waited: the hand-over below overwrites the
	 * error and the index, and nothing would give those entries back */
	modelTakeBackRefused(m, r);
	modelHshProduce(m, r->hsh, i, 1);
	/* its answer or result comes back soon */
	fpgaModelKick(m);
	modelRaise(m, vector);
	return 0;
}

void modelHshConsume(FpgaModel *m, uint32_t hsh)
{
	modelSetReg(m, hsh, modelReg(m, hsh) & ~ZPD_HSH_PENDING);
}

int modelTakeC2f(FpgaModel *m, unsigned int chan, ModelQueue *q,
		  ModelExtentFn extent, int withHsh,
		  void (*taken)(FpgaModel *m, const ModelItem *item))
{
	ModelItem got[256];
	uint32_t h, k, i, w, n = 0;
	ModelRing r;
	uint8_t *buf;

	/* the cheap look first: the watcher makes it without pause */
	if (!(modelReg(m, hshReg(chan, ZPD_DIR_C2F)) & ZPD_HSH_PENDING))
		return 0;
	if (modelRing(m, chan, ZPD_DIR_C2F, &r))
		return 0;
	h = modelReg(m, r.hsh);
	if (!(h & ZPD_HSH_PENDING))
		return 0;
	/* every entry is copied before pending is cleared: afterwards the
	 * CPU may reuse its buffer */
	for (k = 0; k < hshNum(h); k++) {
		i = (hshIdx(h) + k) % r.num;
		buf = modelBuf(m, &r, i, r.size);
		if (!buf)
			continue;
		w = shmRead32(descCtrl(r.desc, i));
		got[n] = modelItemCopy(i, withHsh ? h : w, buf,
				       extent(buf, r.size, w));
		if (got[n].data)
			n++;
	}
	modelHshConsume(m, r.hsh);

	pthread_mutex_lock(&m->lock);
	for (k = 0; k < n; k++) {
		modelQueuePush(q, &got[k]);
		if (taken)
			taken(m, &got[k]);
	}
	pthread_cond_broadcast(&m->cond);
	pthread_mutex_unlock(&m->lock);
	return (int)hshNum(h);
}

int modelTake(FpgaModel *m, ModelQueue *q, uint32_t tag, unsigned int waitMs,
	      ModelItem *out)
{
	uint64_t end = modelNowMs() + waitMs;
	int got, err = 0;

	pthread_mutex_lock(&m->lock);
	while ((got = modelQueueTake(q, tag, out)) != 0 && !m->stop && !err)
		err = modelCondWait(m, end);
	pthread_mutex_unlock(&m->lock);
	return got == 0 ? 0 : -ETIMEDOUT;
}

void modelRaise(FpgaModel *m, unsigned int vector)
{
	m->hw.raiseMsi(m->hw.ctx, vector);
}

void fpgaModelSetReady(FpgaModel *m, int ready)
{
	uint32_t v = modelReg(m, ZPD_REG_FPGA_STATUS);

	modelSetReg(m, ZPD_REG_FPGA_STATUS, ready ? v | ZPD_FPGA_STATUS_READY
						  : v & ~ZPD_FPGA_STATUS_READY);
}

int fpgaModelSetGeometry(FpgaModel *m, uint32_t width, uint32_t height)
{
	/* the image section must fit the largest buffer a driver accepts */
	if (width == 0 || height == 0 ||
	    (uint64_t)width * height > MODEL_IMAGE_MAX)
		return -EINVAL;
	pthread_mutex_lock(&m->lock);
	m->width = width;
	m->height = height;
	pthread_mutex_unlock(&m->lock);
	return 0;
}

void fpgaModelGeometry(FpgaModel *m, uint32_t *width, uint32_t *height)
{
	pthread_mutex_lock(&m->lock);
	*width = m->width;
	*height = m->height;
	pthread_mutex_unlock(&m->lock);
}

void fpgaModelStats(FpgaModel *m, FpgaModelStats *st)
{
	ModelRing r;
	uint32_t i;

	pthread_mutex_lock(&m->lock);
	*st = m->stats;
	pthread_mutex_unlock(&m->lock);
	/* a buffer whose owner bit is set is the CPU's until it gives it back */
	st->imgHeld = 0;
	if (modelRing(m, ZPD_CHAN_IMG, ZPD_DIR_F2C, &r) == 0)
		for (i = 0; i < r.num; i++)
			st->imgHeld += !!(shmRead32(descCtrl(r.desc, i)) & ZPD_DESC_OWNER);
}

/* With m->lock held. */
static void markActive(FpgaModel *m)
{
	m->lastActiveNs = modelNowNs();
	pthread_cond_broadcast(&m->cond);
}

void fpgaModelKick(FpgaModel *m)
{
	pthread_mutex_lock(&m->lock);
	markActive(m);
	pthread_mutex_unlock(&m->lock);
}

/*
 * The FPGA's consumer side: looks at the C2F hand-over registers without
 * pause while traffic flows, naps a little when it pauses, and sleeps when
 * nothing happens (no busy core), until the next kick.
 */
static void *watcherMain(void *arg)
{
	FpgaModel *m = arg;

	/* naps as short as asked, not rounded up by the default slack */
	prctl(PR_SET_TIMERSLACK, 1000UL);
	for (;;) {
		uint64_t idle;
		int took;

		pthread_mutex_lock(&m->lock);
		idle = modelNowNs() - m->lastActiveNs;
		if (!m->stop && idle >= MODEL_NAP_NS)
			modelCondWait(m, modelNowMs() + MODEL_IDLE_WAIT_MS);
		if (m->stop) {
			pthread_mutex_unlock(&m->lock);
			break;
		}
		idle = modelNowNs() - m->lastActiveNs;
		pthread_mutex_unlock(&m->lock);

		took = modelImgTakeResults(m) + modelMscTakeAnswers(m) +
		       modelNetTakeFrames(m);
		if (took > 0)
			fpgaModelKick(m);
		else if (idle < MODEL_NAP_NS)
			modelBackoff(idle);
	}
	return NULL;
}

FpgaModel *fpgaModelCreate(const FpgaModelHw *hw)
{
	FpgaModel *m = calloc(1, sizeof(*m));

	if (!m)
		return NULL;
	m->hw = *hw;
	m->lastActiveNs = modelNowNs();
	m->width = 640;
	m->height = 480;
	pthread_mutex_init(&m->lock, NULL);
	pthread_mutex_init(&m->imgLock, NULL);
	pthread_mutex_init(&m->mscLock, NULL);
	pthread_mutex_init(&m->netLock, NULL);
	pthread_mutex_init(&m->streamLock, NULL);
	{
		pthread_condattr_t ca;

		pthread_condattr_init(&ca);
		pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
		pthread_cond_init(&m->cond, &ca);
		pthread_condattr_destroy(&ca);
	}
	return m;
}

int fpgaModelStart(FpgaModel *m)
{
	int err = pthread_create(&m->thread, NULL, watcherMain, m);

	if (err)
		return -err;
	m->running = 1;
	return 0;
}

void fpgaModelStop(FpgaModel *m)
{
	modelImgStopStream(m);
	pthread_mutex_lock(&m->lock);
	m->stop = 1;
	pthread_cond_broadcast(&m->cond);
	pthread_mutex_unlock(&m->lock);
	if (m->running)
		pthread_join(m->thread, NULL);
	m->running = 0;
}

void fpgaModelDestroy(FpgaModel *m)
{
	if (!m)
		return;
	fpgaModelStop(m);
	modelQueueFree(&m->results);
	modelQueueFree(&m->answers);
	modelQueueFree(&m->netOut);
	free(m->lastResult.data);
	pthread_cond_destroy(&m->cond);
	pthread_mutex_destroy(&m->lock);
	pthread_mutex_destroy(&m->imgLock);
	pthread_mutex_destroy(&m->mscLock);
	pthread_mutex_destroy(&m->netLock);
	pthread_mutex_destroy(&m->streamLock);
	free(m);
}

/* Waits on the model's condition until deadline (monotonic ms). */
int modelCondWait(FpgaModel *m, uint64_t deadlineMs)
{
	struct timespec ts = { (time_t)(deadlineMs / 1000u),
			       (long)(deadlineMs % 1000u) * 1000000L };

	return pthread_cond_timedwait(&m->cond, &m->lock, &ts);
}
