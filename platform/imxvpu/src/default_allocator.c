/*
 * The default DMA buffer allocator: page-aligned heap memory that gets a
 * physical address in the simulated address space, so that the encoder
 * finds it the way the VPU would, by address.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "imxvpu_internal.h"

/* Backs each DMA buffer with zeroed, page-aligned heap memory and a physical range reserved for
   it, so that imx_vpu_sim_phys_to_virt can lead from the address back to the bytes. heapAllocate
   builds the record, its memory and its range, and heapDeallocate takes them down again. The
   remaining table entries work on the record through heap(), which relies on the head being its
   first member. Injected failures are counted under a lock of their own. */
typedef struct HeapDMABuffer {
	ImxVpuDMABuffer parent;		/* first: the head */
	uint8_t *mem;
	size_t size;
	imx_vpu_phys_addr_t phys;
	int mapped;
} HeapDMABuffer;

/* after is the number of allocations still let through and count the failures still to come; both
   change under lock. */
static struct {
	pthread_mutex_t lock;
	unsigned int after, count;
} failing = { .lock = PTHREAD_MUTEX_INITIALIZER };

void imx_vpu_sim_fail_dma_allocations(unsigned int after, unsigned int count)
{
	pthread_mutex_lock(&failing.lock);
	failing.after = after;
	failing.count = count;
	pthread_mutex_unlock(&failing.lock);
}

/* True when this allocation is one of the injected failures. */
static int injectedFailure(void)
{
	int fail = 0;

	pthread_mutex_lock(&failing.lock);
	/* With (2, 1) two calls pass while after drops to 0, the third takes count to 0 and fails, and
	   the fourth passes. */
	if (failing.count > 0) {
		if (failing.after > 0) {
			failing.after--;
		} else {
			failing.count--;
			fail = 1;
		}
	}
	pthread_mutex_unlock(&failing.lock);
	return fail;
}

static HeapDMABuffer *heap(ImxVpuDMABuffer *buffer)
{
	return (HeapDMABuffer *)buffer;
}

static ImxVpuDMABuffer *heapAllocate(ImxVpuDMABufferAllocator *allocator,
				     size_t size, unsigned int alignment,
				     unsigned int flags)
{
	HeapDMABuffer *b;
	size_t align = alignment > 4096 ? alignment : 4096;

	(void)flags;
	/* injectedFailure comes last, so a zero size or an alignment such as 6000, not a power of two,
	   is refused without using up an injected failure. */
	if (size == 0 || (align & (align - 1)) || injectedFailure())
		goto fail;
	b = calloc(1, sizeof(*b));
	if (!b)
		goto fail;
	if (posix_memalign((void **)&b->mem, align, size)) {
		free(b);
		goto fail;
	}
	b->phys = imxVpuPhysReserve(size, b->mem);
	if (!b->phys) {
		free(b->mem);
		free(b);
		goto fail;
	}
	memset(b->mem, 0, size);
	b->parent.allocator = allocator;
	b->size = size;
	imxVpuCountDmaBuffer(1);
	return &b->parent;
fail:
	imxVpuLog("cannot allocate DMA buffer of %zu bytes (alignment %u)",
		  size, alignment);
	return NULL;
}

static void heapDeallocate(ImxVpuDMABufferAllocator *allocator,
			   ImxVpuDMABuffer *buffer)
{
	HeapDMABuffer *b = heap(buffer);

	(void)allocator;
	if (b->mapped)
		imxVpuLog("DMA buffer 0x%08x freed while mapped", b->phys);
	/* The range goes before the memory, so no lookup can find an address whose bytes are already
	   freed. */
	imx_vpu_sim_phys_unregister(b->phys);
	free(b->mem);
	free(b);
	imxVpuCountDmaBuffer(-1);
}

static uint8_t *heapMap(ImxVpuDMABufferAllocator *allocator,
			ImxVpuDMABuffer *buffer, unsigned int flags)
{
	(void)allocator; (void)flags;
	/* Maps are counted because heapDeallocate logs a buffer that is freed with the count above
	   zero. */
	heap(buffer)->mapped++;
	return heap(buffer)->mem;
}

static void heapUnmap(ImxVpuDMABufferAllocator *allocator, ImxVpuDMABuffer *buffer)
{
	(void)allocator;
	if (heap(buffer)->mapped > 0)
		heap(buffer)->mapped--;
}

static int heapFd(ImxVpuDMABufferAllocator *allocator, ImxVpuDMABuffer *buffer)
{
	(void)allocator; (void)buffer;
	return -1;	/* heap memory has no descriptor */
}

static imx_vpu_phys_addr_t heapPhys(ImxVpuDMABufferAllocator *allocator,
				    ImxVpuDMABuffer *buffer)
{
	(void)allocator;
	return heap(buffer)->phys;
}

static size_t heapSize(ImxVpuDMABufferAllocator *allocator, ImxVpuDMABuffer *buffer)
{
	(void)allocator;
	return heap(buffer)->size;
}

static ImxVpuDMABufferAllocator defaultAllocator = {
	.allocate = heapAllocate,
	.deallocate = heapDeallocate,
	.map = heapMap,
	.unmap = heapUnmap,
	.get_fd = heapFd,
	.get_physical_address = heapPhys,
	.get_size = heapSize,
};

ImxVpuDMABufferAllocator *imx_vpu_enc_get_default_allocator(void)
{
	return &defaultAllocator;
}
