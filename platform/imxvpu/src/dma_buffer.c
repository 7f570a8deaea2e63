/*
 * DMA buffer operations, each passed to the allocator that serves the
 * buffer, and the wrapped buffers that describe memory the caller owns.
 */
#include <string.h>

#include "imxvpu_internal.h"

/* Forwards each buffer operation through a table of functions, so callers treat heap memory and
   wrapped memory alike. Allocation goes through the allocator given; the later calls use
   buffer->allocator, which must therefore be set first. A null buffer is accepted: it yields null,
   0 or -1, or nothing happens. For wrapped buffers the table reads the caller's record and calls
   its optional map and unmap functions. */
ImxVpuDMABuffer *imx_vpu_dma_buffer_allocate(ImxVpuDMABufferAllocator *allocator,
					     size_t size, unsigned int alignment,
					     unsigned int flags)
{
	if (!allocator)
		return NULL;
	return allocator->allocate(allocator, size, alignment, flags);
}

void imx_vpu_dma_buffer_deallocate(ImxVpuDMABuffer *buffer)
{
	if (buffer)
		buffer->allocator->deallocate(buffer->allocator, buffer);
}

uint8_t *imx_vpu_dma_buffer_map(ImxVpuDMABuffer *buffer, unsigned int flags)
{
	return buffer ? buffer->allocator->map(buffer->allocator, buffer, flags)
		      : NULL;
}

void imx_vpu_dma_buffer_unmap(ImxVpuDMABuffer *buffer)
{
	if (buffer)
		buffer->allocator->unmap(buffer->allocator, buffer);
}

int imx_vpu_dma_buffer_get_fd(ImxVpuDMABuffer *buffer)
{
	return buffer ? buffer->allocator->get_fd(buffer->allocator, buffer) : -1;
}

imx_vpu_phys_addr_t imx_vpu_dma_buffer_get_physical_address(ImxVpuDMABuffer *buffer)
{
	/* 0 stands for no address here, as it does in imxVpuPhysReserve. */
	return buffer ? buffer->allocator->get_physical_address(buffer->allocator,
								buffer)
		      : 0;
}

size_t imx_vpu_dma_buffer_get_size(ImxVpuDMABuffer *buffer)
{
	return buffer ? buffer->allocator->get_size(buffer->allocator, buffer) : 0;
}

/* ---- wrapped buffers: the record itself holds everything ---- */

static ImxVpuWrappedDMABuffer *wrapped(ImxVpuDMABuffer *buffer)
{
	/* the head is the record's first member */
	return (ImxVpuWrappedDMABuffer *)buffer;
}

static ImxVpuDMABuffer *wrappedAllocate(ImxVpuDMABufferAllocator *allocator,
					size_t size, unsigned int alignment,
					unsigned int flags)
{
	(void)allocator; (void)size; (void)alignment; (void)flags;
	return NULL;	/* wrapped buffers are never allocated */
}

static void wrappedDeallocate(ImxVpuDMABufferAllocator *allocator,
			      ImxVpuDMABuffer *buffer)
{
	(void)allocator; (void)buffer;	/* the caller owns the memory */
}

static uint8_t *wrappedMap(ImxVpuDMABufferAllocator *allocator,
			   ImxVpuDMABuffer *buffer, unsigned int flags)
{
	ImxVpuWrappedDMABuffer *w = wrapped(buffer);

	(void)allocator;
	/* A record without a map function gives null, so a caller must test the result before touching
	   memory; finding the bytes by physical address needs no mapping. */
	return w->map ? w->map(w, flags) : NULL;
}

static void wrappedUnmap(ImxVpuDMABufferAllocator *allocator,
			 ImxVpuDMABuffer *buffer)
{
	ImxVpuWrappedDMABuffer *w = wrapped(buffer);

	(void)allocator;
	/* unmap is optional independently of map, and imx_vpu_init_wrapped_dma_buffer leaves both
	   null. */
	if (w->unmap)
		w->unmap(w);
}

static int wrappedFd(ImxVpuDMABufferAllocator *allocator, ImxVpuDMABuffer *buffer)
{
	(void)allocator;
	return wrapped(buffer)->fd;
}

static imx_vpu_phys_addr_t wrappedPhys(ImxVpuDMABufferAllocator *allocator,
				       ImxVpuDMABuffer *buffer)
{
	(void)allocator;
	return wrapped(buffer)->physical_address;
}

static size_t wrappedSize(ImxVpuDMABufferAllocator *allocator,
			  ImxVpuDMABuffer *buffer)
{
	(void)allocator;
	return wrapped(buffer)->size;
}

static ImxVpuDMABufferAllocator wrappedAllocator = {
	.allocate = wrappedAllocate,
	.deallocate = wrappedDeallocate,
	.map = wrappedMap,
	.unmap = wrappedUnmap,
	.get_fd = wrappedFd,
	.get_physical_address = wrappedPhys,
	.get_size = wrappedSize,
};

void imx_vpu_init_wrapped_dma_buffer(ImxVpuWrappedDMABuffer *buffer)
{
	/* Call this before filling in the record, because it wipes map, unmap, size and
	   physical_address. */
	memset(buffer, 0, sizeof(*buffer));
	buffer->parent.allocator = &wrappedAllocator;
	/* Zero is a valid file descriptor, so the cleared field needs -1 to mean that there is none. */
	buffer->fd = -1;
}
