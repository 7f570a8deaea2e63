// SPDX-License-Identifier: GPL-2.0
/*
 * Ring-index manager. The producer takes the next free index, the consumer
 * releases indexes in order; one entry always stays free so that a full
 * ring can be told from an empty one.
 */
#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

#include "ring_man.h"

#ifdef RING_MAN_USE_MUTEX
#define RM_LOCK(r)	pthread_mutex_lock(&(r)->lock)
#define RM_UNLOCK(r)	pthread_mutex_unlock(&(r)->lock)
#else
#define RM_LOCK(r)	do { } while (0)
#define RM_UNLOCK(r)	do { } while (0)
#endif

int ringManInit(RingMan *ring, unsigned int num, const char *name)
{
	size_t len;

	if (!ring || num < RING_MAN_NUM_MIN || num > RING_MAN_NUM_MAX)
		return RING_MAN_BAD_ARG;

	memset(ring, 0, sizeof(*ring));
#ifdef RING_MAN_USE_MUTEX
	pthread_mutex_init(&ring->lock, NULL);
#endif
	ring->num = num;
	// Valid counts are powers of two, so masking wraps an index: with 8 entries the mask is 7, and
	// 7 + 1 becomes 0.
	ring->mask = num - 1;

	len = name ? strnlen(name, RING_MAN_NAME_MAX + 1) : 0;
	if (len > RING_MAN_NAME_MAX)
		return RING_MAN_BAD_ARG;
	memcpy(ring->name, name ? name : "", len);
	ring->name[len] = '\0';

	// A power of two has a single bit set: 8 & 7 is 0, while 12 & 11 is 8 and is refused.
	return (num & (num - 1)) ? RING_MAN_BAD_ARG : RING_MAN_OK;
}

int ringManFree(RingMan *ring)
{
	if (!ring)
		return RING_MAN_BAD_ARG;
#ifdef RING_MAN_USE_MUTEX
	// A ring already freed has num 0, so freeing it again does not destroy the mutex twice.
	if (ring->num)
		pthread_mutex_destroy(&ring->lock);
#endif
	memset(ring, 0, sizeof(*ring));
	return RING_MAN_OK;
}

int ringManGetNewIdx(RingMan *ring, unsigned int *idx)
{
	uint32_t next;
	int ret = RING_MAN_OK;

	RM_LOCK(ring);
	next = (ring->wrIdx + 1) & ring->mask;
	// With 8 entries, rdIdx 0 and wrIdx 7, next is 0 and the ring is full with seven taken.
	if (next == ring->rdIdx) {
		*idx = 0;
		ret = RING_MAN_FULL;
	} else {
		*idx = ring->wrIdx;
		ring->wrIdx = next;
	}
	RM_UNLOCK(ring);
	return ret;
}

int ringManReleaseIdx(RingMan *ring)
{
	int ret = RING_MAN_OK;

	RM_LOCK(ring);
	if (ring->rdIdx == ring->wrIdx)
		ret = RING_MAN_SHORT;
	else
		ring->rdIdx = (ring->rdIdx + 1) & ring->mask;
	RM_UNLOCK(ring);
	return ret;
}

int ringManReleaseIdxRange(RingMan *ring, unsigned int n)
{
	uint32_t rd;
	unsigned int i;
	int ret = RING_MAN_OK;

	if (n == 0)
		return RING_MAN_OK;

	RM_LOCK(ring);
	// Walks a local copy, so a request for more than is taken releases nothing.
	rd = ring->rdIdx;
	for (i = 0; i < n; i++) {
		if (rd == ring->wrIdx) {
			ret = RING_MAN_SHORT;
			break;
		}
		rd = (rd + 1) & ring->mask;
	}
	if (ret == RING_MAN_OK)
		ring->rdIdx = rd;
	RM_UNLOCK(ring);
	return ret;
}

// The caller must know that n indexes are taken: with 8 entries, rdIdx 2, wrIdx 3 and n 2, the
// level would read 7.
int ringManReleaseIdxRangeUnchecked(RingMan *ring, unsigned int n)
{
	RM_LOCK(ring);
	ring->rdIdx = (ring->rdIdx + n) & ring->mask;
	RM_UNLOCK(ring);
	return RING_MAN_OK;
}

unsigned int ringManGetReadPtr(RingMan *ring)
{
	unsigned int rd;

	RM_LOCK(ring);
	rd = ring->rdIdx;
	RM_UNLOCK(ring);
	return rd;
}

unsigned int ringManGetLevel(RingMan *ring)
{
	unsigned int level;

	RM_LOCK(ring);
	// The unsigned difference stays right across the wrap: wrIdx 1 and rdIdx 6 of 8 give 3.
	level = (ring->wrIdx - ring->rdIdx) & ring->mask;
	RM_UNLOCK(ring);
	return level;
}

unsigned int ringManGetLevelPc(RingMan *ring)
{
	// Measured against the num - 1 usable entries, so a full ring gives 100.
	return ringManGetLevel(ring) * 100 / (ring->num - 1);
}

unsigned int ringManGetFreePos(RingMan *ring)
{
	// Leaves out the entry kept free, so 0 means ringManGetNewIdx would answer RING_MAN_FULL.
	return ring->num - ringManGetLevel(ring) - 1;
}

unsigned int ringManGetFreePc(RingMan *ring)
{
	return ringManGetFreePos(ring) * 100 / ring->num;
}
