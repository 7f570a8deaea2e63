/*
 * State of the FPGA model shared by its files.
 */
#ifndef MODEL_INTERNAL_H
#define MODEL_INTERNAL_H

#include <pthread.h>
#include <stdint.h>

#include "fpga_model.h"
#include "model_queue.h"

#define MODEL_SLOTS		128
/* image section bytes at most: a 0xA00000-byte buffer less the sections
 * in front of the image */
#define MODEL_IMAGE_MAX		(0xA00000u - 5380u)
/*
 * A real FPGA sees a register write at once. The model looks at the
 * hand-over registers without pause (yielding the CPU between looks) for
 * MODEL_SPIN_NS after the last hand-over or kick, then naps MODEL_NAP_US
 * between looks up to MODEL_NAP_NS, and after that sleeps until a kick,
 * looking every MODEL_IDLE_WAIT_MS.
 */
#define MODEL_SPIN_NS		2000000ull
#define MODEL_NAP_NS		200000000ull
#define MODEL_NAP_US		50u
#define MODEL_IDLE_WAIT_MS	2u
/* how long a producer waits for the consumer to clear pending */
#define MODEL_HSH_WAIT_MS	1000u
/* a request slot whose answer never came is reused after this */
#define MODEL_SLOT_TIMEOUT_MS	2000u

/* One direction of a channel as BAR 0 describes it. */
typedef struct ModelRing {
	uint32_t num;		/* buffers */
	uint32_t size;		/* bytes per buffer */
	uint32_t *desc;		/* descriptor table */
	uint32_t hsh;		/* BAR 0 offset of the handshake register */
} ModelRing;

struct FpgaModel {
	FpgaModelHw hw;
	pthread_mutex_t lock;		/* everything below */
	pthread_cond_t cond;		/* results, answers, frames, stop */
	pthread_mutex_t imgLock;	/* one IMG F2C producer at a time */
	pthread_mutex_t mscLock;	/* one MSC F2C producer at a time */
	pthread_mutex_t netLock;	/* one NET F2C producer at a time */
	pthread_mutex_t streamLock;	/* one stream change at a time */
	pthread_t thread, streamThread;
	int running, streamRunning;
	int stop;
	uint64_t lastActiveNs;		/* last hand-over or kick */

	uint32_t width, height;		/* image section */
	uint32_t frame;			/* images handed over */
	uint32_t nextImg;		/* where the search for a free buffer starts */

	/* stream */
	uint8_t *streamPixels;
	uint32_t streamPeriodUs, streamFlags;

	ModelQueue results;		/* result blocks: tag index, word handshake */
	ModelQueue answers;		/* MSC answer frames: tag slot, word descriptor */
	ModelQueue netOut;		/* NET frames the CPU sent */
	ModelItem lastResult;		/* copy of the newest result block */

	/* MSC request slots: in flight since (ms), 0 when free */
	uint64_t slotBusySince[MODEL_SLOTS];
	uint32_t nextSlot;

	FpgaModelStats stats;
};

uint64_t modelNowMs(void);
uint64_t modelNowNs(void);
void modelSleepUs(unsigned int us);
/* One pause of a look-again loop that has waited waitedNs so far: a yield
 * at first, then naps. */
void modelBackoff(uint64_t waitedNs);
/* The ring of a direction from BAR 0; -ENODEV while it is not set up. */
int modelRing(FpgaModel *m, unsigned int chan, unsigned int dir,
	      ModelRing *r);
void *modelBuf(FpgaModel *m, const ModelRing *r, uint32_t i, uint32_t len);
static inline uint32_t modelReg(FpgaModel *m, uint32_t off)
{
	return m->hw.regRead(m->hw.ctx, off);
}

static inline void modelSetReg(FpgaModel *m, uint32_t off, uint32_t v)
{
	m->hw.regWrite(m->hw.ctx, off, v);
}

/* Waits until pending of a producer's handshake is clear; -ETIMEDOUT. */
int modelWaitHshFree(FpgaModel *m, uint32_t hsh);
/* Producer hand-over: index, count and the next sequence number with
 * pending and error clear (bits 1..6 kept), then pending set by a second
 * write, last. */
void modelHshProduce(FpgaModel *m, uint32_t hsh, uint32_t idx, uint32_t num);
/*
 * A hand-over the CPU side refused (error set, pending cleared: no module
 * took the entries) leaves them with the CPU's owner bit, which nobody
 * would ever clear: the FPGA takes them back (owner and error clear).
 */
void modelTakeBackRefused(FpgaModel *m, const ModelRing *r);
/*
 * F2C hand-over of entry i holding len bytes: descriptor owner bit and
 * length, wait for the CPU to have taken or refused the last hand-over
 * (refused entries come back), index, count and sequence, pending last,
 * then the vector. On a time-out the entry goes back (owner clear) and
 * -ETIMEDOUT is returned.
 */
int modelHandOverF2c(FpgaModel *m, const ModelRing *r, uint32_t i,
		     uint32_t len, unsigned int vector);
/* Consumer: clears pending, keeping the other bits. */
void modelHshConsume(FpgaModel *m, uint32_t hsh);
void modelRaise(FpgaModel *m, unsigned int vector);
/* With m->lock held: waits for a broadcast or the deadline (ms). */
int modelCondWait(FpgaModel *m, uint64_t deadlineMs);

/* The watcher's steps, one pass each; how many entries they took. */
int modelImgTakeResults(FpgaModel *m);
int modelMscTakeAnswers(FpgaModel *m);
int modelNetTakeFrames(FpgaModel *m);

/*
 * Takes a pending hand-over of a C2F direction: copies the first
 * extent(buffer, size, descriptor word) bytes of each entry, clears
 * pending, then queues the copies (word: the handshake when withHsh, else
 * the descriptor word) and calls taken(m, item) for each under the lock.
 */
typedef uint32_t (*ModelExtentFn)(const uint8_t *buf, uint32_t size,
				  uint32_t descWord);
int modelTakeC2f(FpgaModel *m, unsigned int chan, ModelQueue *q,
		  ModelExtentFn extent, int withHsh,
		  void (*taken)(FpgaModel *m, const ModelItem *item));
/* The oldest item with tag (UINT32_MAX: any), waiting up to waitMs;
 * -ETIMEDOUT. */
int modelTake(FpgaModel *m, ModelQueue *q, uint32_t tag, unsigned int waitMs,
	      ModelItem *out);

void *modelStreamMain(void *arg);
void modelImgStopStream(FpgaModel *m);

#endif /* MODEL_INTERNAL_H */
