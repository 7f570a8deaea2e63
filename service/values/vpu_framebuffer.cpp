/*
 * Describes a grey image to the VPU encoder: the base constructor sets strides and offsets, then a
 * derived one supplies the DMA buffer through set_buffer.
 */
#include "vpu_framebuffer.h"

#include <cstring>

#include "jpeg_errors.h"

Framebuffer::Framebuffer(uint32_t width, uint32_t height) : frame_{}
{
	frame_.y_stride = width;
	frame_.cbcr_stride = 0;
	frame_.y_offset = 0;
	frame_.cb_offset = frame_.cr_offset = size_t(width) * height;
}

// Pure virtual, yet it needs this body because the derived destructors call it.
Framebuffer::~Framebuffer() = default;

VPUFrameBufferAllocated::VPUFrameBufferAllocated(ImxVpuDMABufferAllocator* allocator,
						 const void* pixels, size_t size, uint32_t width,
						 uint32_t height)
	: Framebuffer(width, height)
{
	buffer_ = imx_vpu_dma_buffer_allocate(allocator, size, 1, 0);
	if (!buffer_)
		throw EncoderAllocationError(size);
	uint8_t* mapped = imx_vpu_dma_buffer_map(buffer_, IMX_VPU_DMA_BUFFER_MAPPING_FLAG_WRITE);
	if (!mapped) {
		// The destructor does not run for an object whose constructor throws, so the buffer is
		// released here.
		imx_vpu_dma_buffer_deallocate(buffer_);
		throw EncoderAllocationError(size);
	}
	std::memcpy(mapped, pixels, size);
	imx_vpu_dma_buffer_unmap(buffer_);
	set_buffer(buffer_);
}

VPUFrameBufferAllocated::~VPUFrameBufferAllocated()
{
	imx_vpu_dma_buffer_deallocate(buffer_);
}

VPUFrameBufferWrapped::VPUFrameBufferWrapped(imx_vpu_phys_addr_t physical, size_t size,
					     uint32_t width, uint32_t height)
	: Framebuffer(width, height)
{
	imx_vpu_init_wrapped_dma_buffer(&wrapped_);
	wrapped_.physical_address = physical;
	wrapped_.size = size;
	wrapped_.fd = -1;
	wrapped_.map = nullptr;
	wrapped_.unmap = nullptr;
	// The frame points into this object, so it must not outlive it.
	set_buffer(&wrapped_.parent);
}
