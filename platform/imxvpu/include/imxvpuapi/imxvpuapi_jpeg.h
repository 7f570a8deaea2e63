/*
 * i.MX VPU JPEG encoder (stand-in): one encoder per handle, encoding one
 * frame per call into output memory the caller hands out through a
 * callback.
 */
#ifndef IMXVPUAPI_JPEG_H
#define IMXVPUAPI_JPEG_H

#include "imxvpuapi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ImxVpuJPEGEncoder ImxVpuJPEGEncoder;

/*
 * Asked once per encoding for exactly size bytes of output memory: returns
 * the memory (null makes the encoding fail) and stores the caller's handle
 * for it, which imx_vpu_jpeg_enc_encode passes back.
 */
typedef void *(*ImxVpuEncAcquireOutputBuffer)(void *context, size_t size,
					      void **acquired_handle);
/* Called once the output memory is filled. */
typedef void (*ImxVpuEncFinishOutputBuffer)(void *context,
					    void *acquired_handle);

typedef struct {
	unsigned int frame_width;
	unsigned int frame_height;
	unsigned int quality_factor;	/* 1..100 */
	ImxVpuColorFormat color_format;
	ImxVpuEncAcquireOutputBuffer acquire_output_buffer;
	ImxVpuEncFinishOutputBuffer finish_output_buffer;
	void *output_buffer_context;
} ImxVpuJPEGEncParams;

/*
 * Opens an encoder with DMA memory from the allocator (null: the default
 * allocator). On failure *jpeg_encoder is null.
 */
ImxVpuEncReturnCodes imx_vpu_jpeg_enc_open(ImxVpuJPEGEncoder **jpeg_encoder,
					   ImxVpuDMABufferAllocator *dma_buffer_allocator);

ImxVpuEncReturnCodes imx_vpu_jpeg_enc_close(ImxVpuJPEGEncoder *jpeg_encoder);

/*
 * Encodes the frame as JPEG; on success *acquired_handle holds the handle of
 * the output memory and *output_buffer_size the number of JPEG bytes in it.
 */
ImxVpuEncReturnCodes imx_vpu_jpeg_enc_encode(ImxVpuJPEGEncoder *jpeg_encoder,
					     ImxVpuFramebuffer const *framebuffer,
					     ImxVpuJPEGEncParams const *params,
					     void **acquired_handle,
					     size_t *output_buffer_size);

#ifdef __cplusplus
}
#endif

#endif /* IMXVPUAPI_JPEG_H */
