/*
 * i.MX VPU API (stand-in): DMA buffers and their allocators, wrapped DMA
 * buffers over memory the caller already owns, frame-buffer descriptions,
 * colour formats and the encoder's return codes with their texts.
 */
#ifndef IMXVPUAPI_H
#define IMXVPUAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Physical (bus) addresses are 32 bits wide on the i.MX. */
typedef uint32_t imx_vpu_phys_addr_t;

/* Flags of imx_vpu_dma_buffer_map. */
#define IMX_VPU_DMA_BUFFER_MAPPING_FLAG_WRITE	(1u << 0)
#define IMX_VPU_DMA_BUFFER_MAPPING_FLAG_READ	(1u << 1)

typedef struct _ImxVpuDMABuffer ImxVpuDMABuffer;
typedef struct _ImxVpuDMABufferAllocator ImxVpuDMABufferAllocator;
typedef struct _ImxVpuWrappedDMABuffer ImxVpuWrappedDMABuffer;

/* An allocator of DMA buffers: every buffer operation goes through it. */
struct _ImxVpuDMABufferAllocator {
	ImxVpuDMABuffer *(*allocate)(ImxVpuDMABufferAllocator *allocator,
				     size_t size, unsigned int alignment,
				     unsigned int flags);
	void (*deallocate)(ImxVpuDMABufferAllocator *allocator,
			   ImxVpuDMABuffer *buffer);
	uint8_t *(*map)(ImxVpuDMABufferAllocator *allocator,
			ImxVpuDMABuffer *buffer, unsigned int flags);
	void (*unmap)(ImxVpuDMABufferAllocator *allocator,
		      ImxVpuDMABuffer *buffer);
	int (*get_fd)(ImxVpuDMABufferAllocator *allocator,
		      ImxVpuDMABuffer *buffer);
	imx_vpu_phys_addr_t (*get_physical_address)(
		ImxVpuDMABufferAllocator *allocator, ImxVpuDMABuffer *buffer);
	size_t (*get_size)(ImxVpuDMABufferAllocator *allocator,
			   ImxVpuDMABuffer *buffer);
};

/* Head of every DMA buffer: the allocator that serves it. */
struct _ImxVpuDMABuffer {
	ImxVpuDMABufferAllocator *allocator;
};

/* Null when the allocator has no memory of that size left. */
ImxVpuDMABuffer *imx_vpu_dma_buffer_allocate(ImxVpuDMABufferAllocator *allocator,
					     size_t size, unsigned int alignment,
					     unsigned int flags);
void imx_vpu_dma_buffer_deallocate(ImxVpuDMABuffer *buffer);
/* CPU view of the buffer, null when it cannot be mapped. */
uint8_t *imx_vpu_dma_buffer_map(ImxVpuDMABuffer *buffer, unsigned int flags);
void imx_vpu_dma_buffer_unmap(ImxVpuDMABuffer *buffer);
int imx_vpu_dma_buffer_get_fd(ImxVpuDMABuffer *buffer);
imx_vpu_phys_addr_t imx_vpu_dma_buffer_get_physical_address(ImxVpuDMABuffer *buffer);
size_t imx_vpu_dma_buffer_get_size(ImxVpuDMABuffer *buffer);

/* Map and unmap functions a wrapped buffer may carry. */
typedef uint8_t *(*ImxVpuWrappedDMABufferMapFunc)(ImxVpuWrappedDMABuffer *buffer,
						  unsigned int flags);
typedef void (*ImxVpuWrappedDMABufferUnmapFunc)(ImxVpuWrappedDMABuffer *buffer);

/*
 * A DMA buffer that describes memory the caller owns (for example an image
 * buffer the FPGA filled): the library never allocates or frees it.
 */
struct _ImxVpuWrappedDMABuffer {
	ImxVpuDMABuffer parent;
	ImxVpuWrappedDMABufferMapFunc map;	/* null: cannot be mapped */
	ImxVpuWrappedDMABufferUnmapFunc unmap;
	int fd;					/* -1: none */
	imx_vpu_phys_addr_t physical_address;
	size_t size;
};

/* Zeroes the record, sets fd -1 and makes it a DMA buffer of the library. */
void imx_vpu_init_wrapped_dma_buffer(ImxVpuWrappedDMABuffer *buffer);

/* Colour formats of frames. */
typedef enum {
	IMX_VPU_COLOR_FORMAT_YUV420 = 0,
	IMX_VPU_COLOR_FORMAT_YUV422_HORIZONTAL = 1,
	IMX_VPU_COLOR_FORMAT_YUV422_VERTICAL = 2,
	IMX_VPU_COLOR_FORMAT_YUV444 = 3,
	IMX_VPU_COLOR_FORMAT_YUV400 = 4	/* grey: luma plane only */
} ImxVpuColorFormat;

/* Where the planes of one frame lie inside a DMA buffer. */
typedef struct {
	unsigned int y_stride;		/* bytes per luma row */
	unsigned int cbcr_stride;	/* bytes per chroma row */
	ImxVpuDMABuffer *dma_buffer;
	size_t y_offset;		/* from the buffer's start */
	size_t cb_offset;
	size_t cr_offset;
	size_t mvcol_offset;
	void *context;			/* the caller's */
	int already_marked;		/* library state */
	void *internal;			/* library state */
} ImxVpuFramebuffer;

/* Results of the encoder calls. */
typedef enum {
	IMX_VPU_ENC_RETURN_CODE_OK = 0,
	IMX_VPU_ENC_RETURN_CODE_ERROR,
	IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS,
	IMX_VPU_ENC_RETURN_CODE_INVALID_HANDLE,
	IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER,
	IMX_VPU_ENC_RETURN_CODE_INSUFFICIENT_FRAMEBUFFERS,
	IMX_VPU_ENC_RETURN_CODE_INVALID_STRIDE,
	IMX_VPU_ENC_RETURN_CODE_WRONG_CALL_SEQUENCE,
	IMX_VPU_ENC_RETURN_CODE_TIMEOUT
} ImxVpuEncReturnCodes;

/* Text of a return code; "<unknown>" for a value outside the list. */
char const *imx_vpu_enc_error_string(ImxVpuEncReturnCodes code);

/* The allocator the encoder uses when it is given none. */
ImxVpuDMABufferAllocator *imx_vpu_enc_get_default_allocator(void);

#ifdef __cplusplus
}
#endif

#endif /* IMXVPUAPI_H */
