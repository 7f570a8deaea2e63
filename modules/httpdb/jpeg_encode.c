/*
 * JPEG encoding of an image buffer through the VPU: the encoder reads the
 * pixels through a wrapped DMA buffer at their bus address, no copy.
 */
#include <stdio.h>
#include <string.h>

#include "buf_shuffle.h"
#include "http_pages.h"
#include "jpeg_encode.h"

#define JPEG_BLOCK_BYTES_MAX	(2u * 208u)
#define JPEG_HEADER_BYTES_MAX	1024u

uint32_t httpdbJpegWorstCase(unsigned width, unsigned height)
{
	uint64_t blocks = (uint64_t)((width + 7u) / 8u) * ((height + 7u) / 8u);
	uint64_t size = blocks * JPEG_BLOCK_BYTES_MAX + JPEG_HEADER_BYTES_MAX;

	return size > UINT32_MAX ? 0 : (uint32_t)size;
}

int httpdbJpegOpen(HttpdbModuleData *d)
{
	return (int)imx_vpu_jpeg_enc_open(&d->jpegEncoder,
					  imx_vpu_enc_get_default_allocator());
}

/*
 * The encoder asks once for output of the size it produced; no buffer (its
 * allocation failed) or too small a one fails the encoding.
 */
static void *acquire_output_buffer(void *context, size_t size, void **handle)
{
	HttpRequestContext *ctx = context;

	if (size > ctx->jpegBufSize) {
		ipsLogPrint(IPS_LOG_FATAL, __func__,
			    "miscalculated JPEG output buffer size! want %u have %u",
			    (unsigned)size, ctx->jpegBufSize);
		return NULL;
	}
	*handle = ctx->jpegBuf;
	return ctx->jpegBuf;
}

static void finish_output_buffer(void *context, void *handle)
{
	(void)context;
	(void)handle;
}

int httpdbJpegEncode(HttpdbModuleData *d, HttpRequestContext *ctx,
		     const ImageSections *s, unsigned quality, char *page,
		     size_t pageLen, size_t *jpegLen)
{
	unsigned width = acqConfigU16(ctx->acq, ACQ_CONFIG_OFF_WIDTH);
	unsigned height = acqConfigU16(ctx->acq, ACQ_CONFIG_OFF_HEIGHT);
	const IPS_COM_DIR *dir = &d->imgDir[IPS_COM_F2C];
	ImxVpuWrappedDMABuffer wrapped;
	ImxVpuFramebuffer fb;
	ImxVpuJPEGEncParams params;
	ImxVpuEncReturnCodes rc;
	void *handle = NULL;
	int code;

	*jpegLen = 0;
	if (!d->jpegEncoder) {
		code = httpdbJpegOpen(d);
		if (code != IMX_VPU_ENC_RETURN_CODE_OK) {
			ipsLogPrint(IPS_LOG_ERROR, __func__,
				    "Opening JPEG Encoder failed with code %d!", code);
			snprintf(page, pageLen, PAGE_ENCODER_OPEN, code);
			d->jpegEncoder = NULL;
			rc = (ImxVpuEncReturnCodes)code;
			goto release;
		}
	}

	/* the image section by its bus address */
	imx_vpu_init_wrapped_dma_buffer(&wrapped);
	wrapped.physical_address = ipsShmRead32(&dir->descTab[2 * s->index]) +
				   (imx_vpu_phys_addr_t)s->image.pos;
	wrapped.size = s->image.len;
	wrapped.fd = -1;

	memset(&fb, 0, sizeof(fb));
	fb.y_stride = width;
	fb.dma_buffer = &wrapped.parent;
	fb.cb_offset = fb.cr_offset = (size_t)width * height;

	memset(&params, 0, sizeof(params));
	params.frame_width = width;
	params.frame_height = height;
	params.quality_factor = quality;
	params.color_format = IMX_VPU_COLOR_FORMAT_YUV400;
	params.acquire_output_buffer = acquire_output_buffer;
	params.finish_output_buffer = finish_output_buffer;
	params.output_buffer_context = ctx;

	rc = imx_vpu_jpeg_enc_encode(d->jpegEncoder, &fb, &params, &handle, jpegLen);
	if (rc != IMX_VPU_ENC_RETURN_CODE_OK) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "JPG Encoder error %d (%s)!",
			    (int)rc, imx_vpu_enc_error_string(rc));
		snprintf(page, pageLen, PAGE_ENCODER_ERROR, (int)rc);
		imx_vpu_jpeg_enc_close(d->jpegEncoder);
		d->jpegEncoder = NULL;
		*jpegLen = 0;
	}

release:
	/* encoded (or not): the image buffer is no longer needed */
	if (bufShufLock(d) == 0) {
		ctx->inUse = 0;
		pointer_update_locked(d, 0, SLOT_KEEP, 0, SLOT_CLEAR);
		bufShufUnlock(d);
	}
	return rc != IMX_VPU_ENC_RETURN_CODE_OK;
}
