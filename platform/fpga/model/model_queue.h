/*
 * What the FPGA model took from the CPU side (result blocks, MSC answer
 * frames, NET frames), kept in arrival order until the control interface
 * asks; when full the oldest goes.
 */
#ifndef MODEL_QUEUE_H
#define MODEL_QUEUE_H

#include <stdint.h>

#define MODEL_QUEUE_LEN	64

typedef struct ModelItem {
	uint32_t tag;		/* buffer index; what a pop may select on */
	uint32_t word;		/* handshake or descriptor word it came with */
	uint32_t len;
	uint8_t *data;		/* owned by the queue, then by who popped it */
} ModelItem;

typedef struct ModelQueue {
	ModelItem item[MODEL_QUEUE_LEN];
	unsigned int count;
} ModelQueue;

/* Copies len bytes into a new item; null data on no memory. */
ModelItem modelItemCopy(uint32_t tag, uint32_t word, const void *data,
			uint32_t len);
/* Appends (the queue owns item.data afterwards). Caller holds the lock. */
void modelQueuePush(ModelQueue *q, const ModelItem *item);
/* The oldest item with tag (UINT32_MAX: any) out of the queue; 0 when
 * there was one. Caller holds the lock. */
int modelQueueTake(ModelQueue *q, uint32_t tag, ModelItem *out);
void modelQueueFree(ModelQueue *q);

#endif /* MODEL_QUEUE_H */
