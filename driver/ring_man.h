/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Ring-index manager: read and write index of one descriptor ring.
 *
 * One source, two builds: the kernel module builds it without a lock (its
 * callers serialise), user space defines RING_MAN_USE_MUTEX and gets one
 * mutex per ring.
 */
#ifndef RING_MAN_H
#define RING_MAN_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
#endif
#ifdef RING_MAN_USE_MUTEX
#include <pthread.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RING_MAN_NAME_SIZE	52
#define RING_MAN_NAME_MAX	49
#define RING_MAN_NUM_MIN	4
#define RING_MAN_NUM_MAX	128

enum RingManResult {
	RING_MAN_OK = 0,
	RING_MAN_FULL = 1,
	RING_MAN_SHORT = 2,
	RING_MAN_BAD_ARG = 3,
};

typedef struct RingMan {
	uint32_t num;
	uint32_t mask;
	uint32_t rdIdx;
	uint32_t wrIdx;
#ifdef RING_MAN_USE_MUTEX
	pthread_mutex_t lock;
#else
	uint32_t lock;		/* unused: callers serialise */
#endif
	char name[RING_MAN_NAME_SIZE];
} RingMan;

int ringManInit(RingMan *ring, unsigned int num, const char *name);
int ringManFree(RingMan *ring);
int ringManGetNewIdx(RingMan *ring, unsigned int *idx);
int ringManReleaseIdx(RingMan *ring);
int ringManReleaseIdxRange(RingMan *ring, unsigned int n);
int ringManReleaseIdxRangeUnchecked(RingMan *ring, unsigned int n);
unsigned int ringManGetReadPtr(RingMan *ring);
unsigned int ringManGetLevel(RingMan *ring);
unsigned int ringManGetLevelPc(RingMan *ring);
unsigned int ringManGetFreePos(RingMan *ring);
unsigned int ringManGetFreePc(RingMan *ring);

#ifdef __cplusplus
}
#endif

#endif /* RING_MAN_H */
