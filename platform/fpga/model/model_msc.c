/*
 * MSC channel of the FPGA model: request frames into MSC F2C buffers
 * handed over through the F2C handshake and MSI 2; answers taken from the
 * MSC C2F buffer of the same index when the CPU raises that handshake. A
 * request slot is reused only once its answer came or it timed out.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "model_shm.h"
#include "model_internal.h"

#define MSC_HDR_LEN	8u

static void putLe16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

static void putLe32(uint8_t *p, uint32_t v)
{
	putLe16(p, v);
	putLe16(p + 2, v >> 16);
}

static uint32_t getLe16(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static uint32_t getLe32(const uint8_t *p)
{
	return getLe16(p) | getLe16(p + 2) << 16;
}

/* A slot whose request is answered or timed out, from nextSlot on. */
static int freeSlot(FpgaModel *m, uint32_t num, uint32_t *slot)
{
	uint64_t now = modelNowMs();
	uint32_t k, i;

	pthread_mutex_lock(&m->lock);
	for (k = 0; k < num; k++) {
		i = (m->nextSlot + k) % num;
		if (m->slotBusySince[i] == 0 ||
		    now - m->slotBusySince[i] >= MODEL_SLOT_TIMEOUT_MS) {
			m->slotBusySince[i] = now ? now : 1;
			m->nextSlot = (i + 1) % num;
			*slot = i;
			pthread_mutex_unlock(&m->lock);
			return 0;
		}
	}
	pthread_mutex_unlock(&m->lock);
	return -EBUSY;
}

static void releaseSlot(FpgaModel *m, uint32_t slot)
{
	pthread_mutex_lock(&m->lock);
	if (slot < MODEL_SLOTS)
		m->slotBusySince[slot] = 0;
	pthread_mutex_unlock(&m->lock);
}

int fpgaModelMscPost(FpgaModel *m, uint32_t pid, uint32_t mid, uint32_t fid,
		     uint32_t oid, const void *payload, size_t len,
		     int32_t pllOverride, uint32_t *slot)
{
	uint32_t frameLen, i;
	ModelRing r;
	uint8_t *buf;
	int err;

	if (mid > 31 || fid > 15 || oid > 127)
		return -EINVAL;
	err = modelRing(m, ZPD_CHAN_MSC, ZPD_DIR_F2C, &r);
	if (err)
		return err;
	if (r.num > MODEL_SLOTS || len > r.size - MSC_HDR_LEN || len > 0xFFFFu)
		return -EMSGSIZE;
	frameLen = MSC_HDR_LEN + (uint32_t)len;

	pthread_mutex_lock(&m->mscLock);
	err = freeSlot(m, r.num, &i);
	if (err)
		goto out;
	buf = modelBuf(m, &r, i, frameLen);
	if (!buf) {
		releaseSlot(m, i);
		err = -ENODEV;
		goto out;
	}

	/* header: PID, big-endian MID/FID/OID word, PLL; then the payload */
	putLe32(buf, pid);
	buf[4] = (uint8_t)(mid << 3 | (fid >> 1 & 7u));
	buf[5] = (uint8_t)((fid & 1u) << 7 | oid);
	putLe16(buf + 6, pllOverride >= 0 ? (uint32_t)pllOverride : (uint32_t)len);
	if (len)
		memcpy(buf + MSC_HDR_LEN, payload, len);
	err = modelHandOverF2c(m, &r, i, frameLen, ZPD_MSI_MSC_F2C);
	if (err) {
		releaseSlot(m, i);
		goto out;
	}
	*slot = i;
out:
	pthread_mutex_unlock(&m->mscLock);
	return err;
}

/* The answer frame as its descriptor announces it, within the buffer. */
static uint32_t answerExtent(const uint8_t *frame, uint32_t size,
			     uint32_t descWord)
{
	uint32_t len = descLen(descWord);

	(void)frame;
	return len > size ? size : len;
}

/* The answer came: the request slot may be used again. */
static void answerTaken(FpgaModel *m, const ModelItem *item)
{
	uint32_t slot = item->tag;

	if (slot < MODEL_SLOTS)
		m->slotBusySince[slot] = 0;
	m->stats.mscAnswers++;
}

int modelMscTakeAnswers(FpgaModel *m)
{
	return modelTakeC2f(m, ZPD_CHAN_MSC, &m->answers, answerExtent, 0,
		     answerTaken);
}

int fpgaModelMscAnswer(FpgaModel *m, uint32_t slot, unsigned int waitMs,
		       FpgaMscAnswer *out)
{
	ModelItem it;
	uint32_t keep;
	int err = modelTake(m, &m->answers, slot, waitMs, &it);

	if (err)
		return err;
	memset(out, 0, sizeof(*out));
	out->slot = it.tag;
	out->descWord = it.word;
	if (it.len >= MSC_HDR_LEN) {
		out->pid = getLe32(it.data);
		out->sta = it.data[4];
		out->cec = it.data[5];
		out->pll = (uint16_t)getLe16(it.data + 6);
	}
	/* the payload: PLL bytes, as far as the frame holds them */
	keep = it.len >= MSC_HDR_LEN ? it.len - MSC_HDR_LEN : 0;
	if (keep > out->pll)
		keep = out->pll;
	memmove(it.data, it.data + (it.len >= MSC_HDR_LEN ? MSC_HDR_LEN : 0),
		keep);
	out->len = keep;
	out->payload = it.data;
	return 0;
}
