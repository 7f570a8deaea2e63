// The encoder's input frame: the VPU library's frame description over a DMA
// buffer that either holds a copy of the pixels (allocated) or describes
// memory the system already owns, such as an FPGA image buffer (wrapped).
// Either describes a grey frame: luma rows of width bytes from offset 0.
#ifndef VISION_VPU_FRAMEBUFFER_H
#define VISION_VPU_FRAMEBUFFER_H

#include <cstddef>
#include <cstdint>

#include <imxvpuapi/imxvpuapi.h>

class Framebuffer {
public:
	Framebuffer(const Framebuffer&) = delete;
	Framebuffer& operator=(const Framebuffer&) = delete;
	virtual ~Framebuffer() = 0;

	const ImxVpuFramebuffer& frame() const { return frame_; }

protected:
	Framebuffer(uint32_t width, uint32_t height);
	void set_buffer(ImxVpuDMABuffer* buffer) { frame_.dma_buffer = buffer; }

private:
	ImxVpuFramebuffer frame_;
};

// A DMA buffer of the allocator holding a copy of size bytes of pixels;
// deallocated with the object.
class VPUFrameBufferAllocated : public Framebuffer {
public:
	// EncoderAllocationError when the allocator has no buffer of that size.
	VPUFrameBufferAllocated(ImxVpuDMABufferAllocator* allocator, const void* pixels, size_t size,
				uint32_t width, uint32_t height);
	~VPUFrameBufferAllocated() override;

private:
	ImxVpuDMABuffer* buffer_ = nullptr;
};

// size bytes at a physical address, neither copied nor released.
class VPUFrameBufferWrapped : public Framebuffer {
public:
	VPUFrameBufferWrapped(imx_vpu_phys_addr_t physical, size_t size, uint32_t width,
			      uint32_t height);

private:
	ImxVpuWrappedDMABuffer wrapped_;
};

#endif
