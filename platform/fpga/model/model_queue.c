/*
 * Arrival-ordered store of what the model took from the CPU side.
 */
#include <stdlib.h>
#include <string.h>

#include "model_queue.h"

ModelItem modelItemCopy(uint32_t tag, uint32_t word, const void *data,
			uint32_t len)
{
	ModelItem it = { .tag = tag, .word = word, .len = len };

	/* One byte for an empty item keeps data non-null, so null can only mean no memory. */
	it.data = malloc(len ? len : 1);
	if (it.data)
		memcpy(it.data, data, len);
	return it;
}

static void dropAt(ModelQueue *q, unsigned int k)
{
	/* With 5 items and k at 1, the 3 behind it move down, keeping arrival order. */
	memmove(&q->item[k], &q->item[k + 1],
		sizeof(q->item[0]) * (q->count - k - 1));
	q->count--;
}

void modelQueuePush(ModelQueue *q, const ModelItem *item)
{
	if (!item->data)
		return;
	if (q->count == MODEL_QUEUE_LEN) {
		free(q->item[0].data);
		dropAt(q, 0);
	}
	q->item[q->count++] = *item;
}

int modelQueueTake(ModelQueue *q, uint32_t tag, ModelItem *out)
{
	unsigned int k;

	for (k = 0; k < q->count; k++)
		if (tag == UINT32_MAX || q->item[k].tag == tag) {
			*out = q->item[k];
			/* The data pointer is already in out, so dropping the entry hands ownership over
			   without freeing. */
			dropAt(q, k);
			return 0;
		}
	return -1;
}

void modelQueueFree(ModelQueue *q)
{
	while (q->count)
		free(q->item[--q->count].data);
}
