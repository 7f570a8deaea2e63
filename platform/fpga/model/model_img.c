/*
 * IMG channel of the FPGA model: image blocks into IMG F2C buffers handed
 * over through the F2C handshake and MSI 1; result blocks taken from IMG
 * C2F when the CPU raises that handshake.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "fpga_data.h"
#include "model_shm.h"
#include "model_internal.h"

/* Section layout of an input block, packed from byte 512 in this order. */
static const struct {
	uint16_t id;
	uint32_t len;	/* 0: the image section */
} inputSections[] = {
	{ DATA_ID_BMP_SPACE, DATA_ID_BMP_SPACE_LEN },
	{ DATA_ID_NETTIME, DATA_ID_NETTIME_LEN },
	{ DATA_ID_CYCLIC, DATA_ID_CYCLIC_LEN },
	{ DATA_ID_STATISTICS, DATA_ID_STATISTICS_LEN },
	{ DATA_ID_IMAGE, 0 },
};

/* The sum must match what fillBlock lays out from inputSections. postOne checks it against the
   buffer size before anything is written, so a section added to the table belongs here too. */
static uint32_t inputBlockLen(uint32_t w, uint32_t h)
{
	return ID_HEADER_DATA_OFFSET + DATA_ID_BMP_SPACE_LEN +
	       DATA_ID_NETTIME_LEN + DATA_ID_CYCLIC_LEN +
	       DATA_ID_STATISTICS_LEN + w * h;
}

/* Lays out one input block; returns its length. */
static uint32_t fillBlock(uint8_t *buf, const FpgaImage *img, uint32_t w,
			  uint32_t h, uint32_t netTime, uint32_t frame,
			  uint32_t flags)
{
	IdHeader *idh = (IdHeader *)buf;
	uint8_t *data = IdHeader_init(idh);
	uint32_t off = (uint32_t)(data - buf);
	size_t k;

	for (k = 0; k < sizeof(inputSections) / sizeof(inputSections[0]); k++) {
		uint16_t id = inputSections[k].id;
		uint32_t len = id == DATA_ID_IMAGE ? w * h : inputSections[k].len;
		uint8_t *sec = DataId_write(idh, id, off, len);

		/* For the image, pixels handed in win over FPGA_IMG_BLOBS, and the plain pattern is the
		   fallback. */
		if (id == DATA_ID_NETTIME)
			memcpy(sec, &netTime, sizeof(netTime));
		else if (id == DATA_ID_IMAGE && img && img->pixels)
			memcpy(sec, img->pixels, (size_t)len);
		else if (id == DATA_ID_IMAGE && (flags & FPGA_IMG_BLOBS))
			fpgaImageBlobs(sec, w, h, frame);
		else if (id == DATA_ID_IMAGE)
			fpgaImagePattern(sec, w, h, frame);
		else if (id == DATA_ID_STATISTICS) {
			memset(sec, 0, len);
			memcpy(sec, &frame, sizeof(frame));
		} else
			memset(sec, 0, len);
		off += len;
	}
	return off;
}

static int visReady(FpgaModel *m)
{
	return (modelReg(m, ZPD_REG_CPU_CTRL) & ZPD_CPU_CTRL_VIS_READY) != 0;
}

static int postOne(FpgaModel *m, const FpgaImage *img, uint32_t flags,
		   uint32_t netTime, uint32_t *index)
{
	uint32_t w, h, len, i, k, frame;
	ModelRing r;
	uint8_t *buf;
	int err;

	if (!(flags & FPGA_IMG_FORCE) && !visReady(m))
		return -EAGAIN;
	err = modelRing(m, ZPD_CHAN_IMG, ZPD_DIR_F2C, &r);
	if (err)
		return err;

	pthread_mutex_lock(&m->lock);
	w = m->width;
	h = m->height;
	/* The new number is stored in m->frame only after the hand-over succeeds. With m->frame at 7
	   the block carries 8, and a failed post leaves 7, so the next try carries 8 again. */
	frame = m->frame + 1;
	pthread_mutex_unlock(&m->lock);
	if (img && img->pixels && (img->width != w || img->height != h))
		return -EINVAL;
	len = inputBlockLen(w, h);
	if (len > r.size)
		return -EINVAL;

	/* Has to come before the search: refused entries still carry the owner bit and would look
	   busy. */
	modelTakeBackRefused(m, &r);
	/* a buffer the CPU side has given back */
	for (k = 0; k < r.num; k++) {
		/* With 4 buffers and nextImg at 3 the search order is 3, 0, 1, 2. */
		i = (m->nextImg + k) % r.num;
		if (!(shmRead32(descCtrl(r.desc, i)) & ZPD_DESC_OWNER))
			break;
	}
	if (k == r.num)
		return -EBUSY;
	buf = modelBuf(m, &r, i, len);
	if (!buf)
		return -ENODEV;

	fillBlock(buf, img, w, h, (flags & FPGA_IMG_NETTIME) ? netTime : frame,
		  frame, flags);
	err = modelHandOverF2c(m, &r, i, len, ZPD_MSI_IMG_F2C);
	if (err)
		return err;

	m->nextImg = (i + 1) % r.num;
	pthread_mutex_lock(&m->lock);
	m->frame = frame;
	m->stats.imgPosted++;
	pthread_mutex_unlock(&m->lock);
	*index = i;
	return 0;
}

/* Stops at the first error; blocks handed over before it stay posted. A failed call adds one to
   imgRefused, however many blocks were left. first is set only once the first block is out. */
int fpgaModelImgPost(FpgaModel *m, const FpgaImage *img, uint32_t count,
		     uint32_t flags, uint32_t netTime, uint32_t *first)
{
	uint32_t n, idx;
	int err = 0;

	pthread_mutex_lock(&m->imgLock);
	for (n = 0; n < count && !err; n++) {
		err = postOne(m, img, flags, netTime + n, &idx);
		if (!err && n == 0 && first)
			*first = idx;
	}
	pthread_mutex_unlock(&m->imgLock);
	if (err) {
		pthread_mutex_lock(&m->lock);
		m->stats.imgRefused++;
		pthread_mutex_unlock(&m->lock);
	}
	return err;
}

/* ---- stream ------------------------------------------------------------ */

void *modelStreamMain(void *arg)
{
	FpgaModel *m = arg;
	uint64_t next = modelNowMs() * 1000u;

	for (;;) {
		FpgaImage img = { 0 };
		uint32_t period, flags, idx;
		uint64_t now;

		pthread_mutex_lock(&m->lock);
		if (!m->streamPeriodUs || m->stop) {
			pthread_mutex_unlock(&m->lock);
			break;
		}
		period = m->streamPeriodUs;
		flags = m->streamFlags;
		img.pixels = m->streamPixels;
		img.width = m->width;
		img.height = m->height;
		pthread_mutex_unlock(&m->lock);

		now = modelNowMs() * 1000u;
		if (now < next) {
			uint64_t d = next - now;

			/* Naps are capped at 10 ms so that a long period does not hold up stopStream, which
			   waits in pthread_join for this loop to see the cleared period. */
			modelSleepUs(d > 10000u ? 10000u : (unsigned int)d);
			continue;
		}
		/* Steps from the due time, so small delays do not add up. Due at 100000 with period 40000:
		   at 105000 the next is 140000; at 150000 that has passed, so it becomes 190000 and the
		   missed one is dropped. */
		next += period;
		if (next < now)
			next = now + period;
		pthread_mutex_lock(&m->lock);
		m->stats.streamDue++;
		pthread_mutex_unlock(&m->lock);
		/* the pixels stay valid: a new stream first stops this one */
		if ((flags & FPGA_IMG_FORCE) || visReady(m))
			fpgaModelImgPost(m, &img, 1, flags & ~FPGA_IMG_NETTIME, 0,
					 &idx);
	}
	return NULL;
}

/* With streamLock held. */
static void stopStream(FpgaModel *m)
{
	/* The lock is let go before the join, because the thread needs it to see the zero period. The
	   pixels are freed only after the join, since a post in progress may still read them. */
	pthread_mutex_lock(&m->lock);
	m->streamPeriodUs = 0;
	pthread_mutex_unlock(&m->lock);
	if (m->streamRunning) {
		pthread_join(m->streamThread, NULL);
		m->streamRunning = 0;
	}
	pthread_mutex_lock(&m->lock);
	free(m->streamPixels);
	m->streamPixels = NULL;
	pthread_mutex_unlock(&m->lock);
}

int fpgaModelImgStream(FpgaModel *m, const FpgaImage *img, uint32_t periodUs,
		       uint32_t flags)
{
	uint8_t *copy = NULL;
	int err = 0;

	pthread_mutex_lock(&m->streamLock);
	stopStream(m);
	if (periodUs == 0)
		goto out;

	if (img && img->pixels) {
		size_t n = (size_t)img->width * img->height;
		uint32_t w, h;

		fpgaModelGeometry(m, &w, &h);
		err = img->width != w || img->height != h ? -EINVAL : 0;
		/* The stream outlives this call, so it reads its own copy and the caller's pixels are not
		   needed afterwards. */
		copy = err ? NULL : malloc(n);
		if (!err && !copy)
			err = -ENOMEM;
		if (err)
			goto out;
		memcpy(copy, img->pixels, n);
	}
	/* Set before the thread starts, as it leaves at once on finding a zero period. */
	pthread_mutex_lock(&m->lock);
	m->streamPixels = copy;
	m->streamPeriodUs = periodUs;
	m->streamFlags = flags;
	pthread_mutex_unlock(&m->lock);
	err = -pthread_create(&m->streamThread, NULL, modelStreamMain, m);
	if (err) {
		pthread_mutex_lock(&m->lock);
		m->streamPeriodUs = 0;
		free(m->streamPixels);
		m->streamPixels = NULL;
		pthread_mutex_unlock(&m->lock);
		goto out;
	}
	m->streamRunning = 1;
out:
	pthread_mutex_unlock(&m->streamLock);
	return err;
}

void modelImgStopStream(FpgaModel *m)
{
	pthread_mutex_lock(&m->streamLock);
	stopStream(m);
	pthread_mutex_unlock(&m->streamLock);
}

/* ---- results ----------------------------------------------------------- */

/* Bytes of a result block worth keeping: the directory and its sections. */
static uint32_t resultExtent(const uint8_t *block, uint32_t size,
			     uint32_t descWord)
{
	const IdHeader *idh = (const IdHeader *)block;
	uint32_t end = ID_HEADER_DATA_OFFSET, k, count;

	(void)descWord;
	if (size < ID_HEADER_DATA_OFFSET)
		return size;
	count = IdHeader_count(idh);
	if (IdHeader_version(idh) != ID_HEADER_VERSION)
		count = 0;
	for (k = 0; k < count && k < CPU_HEADER_COUNT; k++) {
		/* Added in 64 bits so that offset plus length cannot wrap. Starting from 512, sections
		   ending at 1000 and 3000 in a 2048-byte buffer give 2048. */
		uint64_t e = (uint64_t)idh->entry[k].offset + idh->entry[k].length;

		if (e > end)
			end = e > size ? size : (uint32_t)e;
	}
	return end;
}

/* Keeps a copy of the newest block for a look at the latest results. */
static void resultTaken(FpgaModel *m, const ModelItem *item)
{
	/* A failed realloc leaves the old block in place, so lastResult stays whole. An empty result
	   asks for one byte, since a non-null data pointer marks that a result exists. */
	uint8_t *copy = realloc(m->lastResult.data, item->len ? item->len : 1);

	m->stats.results++;
	if (!copy)
		return;		/* the older copy stays */
	memcpy(copy, item->data, item->len);
	/* Brings over item->data as well, which belongs to the queue, so the next line must put the
	   copy back. */
	m->lastResult = *item;
	m->lastResult.data = copy;
}

int modelImgTakeResults(FpgaModel *m)
{
	return modelTakeC2f(m, ZPD_CHAN_IMG, &m->results, resultExtent, 1,
		     resultTaken);
}

/* Hands out a separate copy that the caller owns; the kept result stays, so later calls can return
   it again. Gives -ENOENT until a first one has come. */
int fpgaModelImgLastResult(FpgaModel *m, FpgaImgResult *out)
{
	int err = 0;

	pthread_mutex_lock(&m->lock);
	if (!m->lastResult.data) {
		err = -ENOENT;
	} else {
		out->block = malloc(m->lastResult.len ? m->lastResult.len : 1);
		if (!out->block) {
			err = -ENOMEM;
		} else {
			memcpy(out->block, m->lastResult.data, m->lastResult.len);
			out->index = m->lastResult.tag;
			out->handshake = m->lastResult.word;
			out->length = m->lastResult.len;
		}
	}
	pthread_mutex_unlock(&m->lock);
	return err;
}

/* Takes the oldest result out of the queue; its data is passed on without a copy and becomes the
   caller's to free. */
int fpgaModelImgResult(FpgaModel *m, unsigned int waitMs, FpgaImgResult *out)
{
	ModelItem it;
	int err = modelTake(m, &m->results, UINT32_MAX, waitMs, &it);

	if (err)
		return err;
	out->index = it.tag;
	out->handshake = it.word;
	out->length = it.len;
	out->block = it.data;
	return 0;
}
