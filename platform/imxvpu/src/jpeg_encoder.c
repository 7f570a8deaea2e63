/*
 * The JPEG encoder: grey frames (YUV 4:0:0) read by physical address and
 * compressed with libjpeg into the encoder's bitstream DMA buffer; the
 * result is copied once into output memory of exactly its size that the
 * caller hands out through its callback.
 */
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include "imxvpuapi/imxvpuapi_jpeg.h"
#include "imxvpu_internal.h"

/* Compresses one grey frame at a time with libjpeg and hands the result to the caller's memory.
   imx_vpu_jpeg_enc_open sets up a libjpeg object and a bitstream buffer that later calls reuse. An
   encode checks the parameters, resolves the frame's address, runs compress, and then copies
   bitsLen bytes out. libjpeg fills the bitstream through destInit, destGrow and destTerm, and its
   errors jump back to the setjmp in imx_vpu_jpeg_enc_encode. This state sits in the handle without
   a lock, so calls on one handle must not overlap. */
#define BITSTREAM_INITIAL	(256u * 1024u)
#define FRAME_SIDE_MAX		8192u	/* the VPU's largest JPEG frame side */
#define ROWS_PER_WRITE		16u

struct _ImxVpuJPEGEncoder {
	ImxVpuDMABufferAllocator *allocator;
	ImxVpuDMABuffer *bits;		/* bitstream buffer */
	uint8_t *bitsMem;		/* mapped while the encoder is open */
	/* Size of the mapped buffer; it grows by doubling and stays grown for later frames. */
	size_t bitsCap;
	/* Bytes of the finished JPEG, set by destTerm and valid once compress returns. */
	size_t bitsLen;

	struct jpeg_compress_struct cinfo;
	struct jpeg_error_mgr jerr;
	struct jpeg_destination_mgr dest;
	/* Set by imx_vpu_jpeg_enc_encode and usable only while that call is running. */
	jmp_buf failJump;
	ImxVpuEncReturnCodes failCode;
};

/* ---- libjpeg glue: errors jump back, output goes to the bitstream ---- */

static ImxVpuJPEGEncoder *encoderOf(j_common_ptr cinfo)
{
	return cinfo->client_data;
}

static void onJpegError(j_common_ptr cinfo)
{
	ImxVpuJPEGEncoder *enc = encoderOf(cinfo);
	char text[JMSG_LENGTH_MAX];

	cinfo->err->format_message(cinfo, text);
	imxVpuLog("JPEG compression failed: %s", text);
	enc->failCode = IMX_VPU_ENC_RETURN_CODE_ERROR;
	/* libjpeg requires error_exit not to return, so control leaves through the jump; failCode is
	   set first because the landing point returns it. */
	longjmp(enc->failJump, 1);
}

static void onJpegMessage(j_common_ptr cinfo)
{
	(void)cinfo;	/* warnings of a well-formed frame carry nothing */
}

static void destInit(j_compress_ptr cinfo)
{
	ImxVpuJPEGEncoder *enc = encoderOf((j_common_ptr)cinfo);

	enc->dest.next_output_byte = enc->bitsMem;
	enc->dest.free_in_buffer = enc->bitsCap;
}

/* Replaces the bitstream buffer with one of newCap bytes, keeping keep. */
static int bitstreamResize(ImxVpuJPEGEncoder *enc, size_t newCap, size_t keep)
{
	ImxVpuDMABuffer *nb;
	uint8_t *nm;

	nb = imx_vpu_dma_buffer_allocate(enc->allocator, newCap, 1, 0);
	if (!nb)
		return 1;
	nm = imx_vpu_dma_buffer_map(nb, IMX_VPU_DMA_BUFFER_MAPPING_FLAG_WRITE |
					    IMX_VPU_DMA_BUFFER_MAPPING_FLAG_READ);
	if (!nm) {
		imx_vpu_dma_buffer_deallocate(nb);
		return 1;
	}
	/* The old buffer is released only after the new one is allocated and mapped, so a failed
	   resize leaves the encoder with its old buffer intact. On the first call, from
	   imx_vpu_jpeg_enc_open, there is no old buffer and nothing is copied. */
	if (enc->bits) {
		memcpy(nm, enc->bitsMem, keep);
		imx_vpu_dma_buffer_unmap(enc->bits);
		imx_vpu_dma_buffer_deallocate(enc->bits);
	}
	enc->bits = nb;
	enc->bitsMem = nm;
	enc->bitsCap = newCap;
	return 0;
}

static boolean destGrow(j_compress_ptr cinfo)
{
	ImxVpuJPEGEncoder *enc = encoderOf((j_common_ptr)cinfo);
	/* libjpeg calls this when the buffer is full and expects all of it to be taken, whatever
	   free_in_buffer says, so the whole capacity counts as used. From 256 KiB it grows to 512 KiB,
	   and writing resumes at offset 256 KiB. */
	size_t used = enc->bitsCap;

	if (bitstreamResize(enc, enc->bitsCap * 2, used)) {
		enc->failCode = IMX_VPU_ENC_RETURN_CODE_ERROR;
		longjmp(enc->failJump, 1);
	}
	enc->dest.next_output_byte = enc->bitsMem + used;
	enc->dest.free_in_buffer = enc->bitsCap - used;
	return TRUE;
}

static void destTerm(j_compress_ptr cinfo)
{
	ImxVpuJPEGEncoder *enc = encoderOf((j_common_ptr)cinfo);

	/* With 262144 bytes of capacity and 200000 still free, the JPEG is 62144 bytes long. */
	enc->bitsLen = enc->bitsCap - enc->dest.free_in_buffer;
}

/* ---- open and close ---- */

ImxVpuEncReturnCodes imx_vpu_jpeg_enc_open(ImxVpuJPEGEncoder **jpeg_encoder,
					   ImxVpuDMABufferAllocator *dma_buffer_allocator)
{
	ImxVpuJPEGEncoder *enc;

	if (!jpeg_encoder)
		return IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS;
	*jpeg_encoder = NULL;

	/* The zeroed record matters: a null bits tells bitstreamResize that there is nothing to copy
	   or release. */
	enc = calloc(1, sizeof(*enc));
	if (!enc)
		return IMX_VPU_ENC_RETURN_CODE_ERROR;
	enc->allocator = dma_buffer_allocator ? dma_buffer_allocator
					      : imx_vpu_enc_get_default_allocator();
	if (bitstreamResize(enc, BITSTREAM_INITIAL, 0)) {
		imxVpuLog("cannot allocate the JPEG encoder's bitstream buffer");
		free(enc);
		return IMX_VPU_ENC_RETURN_CODE_ERROR;
	}

	/* The error handler goes in first because jpeg_create_compress needs it; that call clears the
	   rest of cinfo but keeps err and client_data, so dest is set after it. */
	enc->cinfo.err = jpeg_std_error(&enc->jerr);
	enc->jerr.error_exit = onJpegError;
	enc->jerr.output_message = onJpegMessage;
	enc->cinfo.client_data = enc;
	jpeg_create_compress(&enc->cinfo);
	enc->dest.init_destination = destInit;
	enc->dest.empty_output_buffer = destGrow;
	enc->dest.term_destination = destTerm;
	enc->cinfo.dest = &enc->dest;

	imxVpuCountEncoder(1);
	*jpeg_encoder = enc;
	return IMX_VPU_ENC_RETURN_CODE_OK;
}

ImxVpuEncReturnCodes imx_vpu_jpeg_enc_close(ImxVpuJPEGEncoder *jpeg_encoder)
{
	if (!jpeg_encoder)
		return IMX_VPU_ENC_RETURN_CODE_INVALID_HANDLE;
	/* libjpeg's object lives inside the handle, so it is destroyed before the handle is freed. */
	jpeg_destroy_compress(&jpeg_encoder->cinfo);
	imx_vpu_dma_buffer_unmap(jpeg_encoder->bits);
	imx_vpu_dma_buffer_deallocate(jpeg_encoder->bits);
	free(jpeg_encoder);
	imxVpuCountEncoder(-1);
	return IMX_VPU_ENC_RETURN_CODE_OK;
}

/* ---- encoding ---- */

static ImxVpuEncReturnCodes checkParams(const ImxVpuFramebuffer *fb,
					const ImxVpuJPEGEncParams *p)
{
	if (p->quality_factor < 1 || p->quality_factor > 100) {
		imxVpuLog("quality factor %u outside 1..100", p->quality_factor);
		return IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS;
	}
	if (p->color_format != IMX_VPU_COLOR_FORMAT_YUV400) {
		imxVpuLog("colour format %d not supported (grey 4:0:0 only)",
			  (int)p->color_format);
		return IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS;
	}
	/* The lower bound of 1 also keeps frame_height - 1 in lumaPlane from wrapping. */
	if (p->frame_width < 1 || p->frame_width > FRAME_SIDE_MAX ||
	    p->frame_height < 1 || p->frame_height > FRAME_SIDE_MAX) {
		imxVpuLog("frame size %ux%u outside 1..%u", p->frame_width,
			  p->frame_height, FRAME_SIDE_MAX);
		return IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS;
	}
	if (!p->acquire_output_buffer)
		return IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS;
	if (fb->y_stride < p->frame_width)
		return IMX_VPU_ENC_RETURN_CODE_INVALID_STRIDE;
	if (!fb->dma_buffer)
		return IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER;
	return IMX_VPU_ENC_RETURN_CODE_OK;
}

/* The luma plane in this process's memory, as the VPU would read it. */
static const uint8_t *lumaPlane(const ImxVpuFramebuffer *fb,
				const ImxVpuJPEGEncParams *p)
{
	/* The last row counts only its visible width: 640x480 with a stride of 704 needs 479 * 704 +
	   640 = 337856 bytes. */
	uint64_t span = (uint64_t)(p->frame_height - 1) * fb->y_stride +
			p->frame_width;
	uint64_t bufSize = imx_vpu_dma_buffer_get_size(fb->dma_buffer);
	uint64_t phys = (uint64_t)imx_vpu_dma_buffer_get_physical_address(fb->dma_buffer) +
			fb->y_offset;
	const uint8_t *mem;

	/* Testing y_offset first keeps the subtraction from going below zero. */
	if (fb->y_offset > bufSize || span > bufSize - fb->y_offset) {
		imxVpuLog("frame of %llu bytes at offset %zu exceeds DMA buffer of %llu",
			  (unsigned long long)span, fb->y_offset,
			  (unsigned long long)bufSize);
		return NULL;
	}
	/* The cast below would drop the upper bits of a larger address and look up a different one. */
	if (phys > UINT32_MAX)
		return NULL;
	mem = imx_vpu_sim_phys_to_virt((imx_vpu_phys_addr_t)phys, (size_t)span);
	if (!mem)
		imxVpuLog("no memory at physical address 0x%08llx (%llu bytes)",
			  (unsigned long long)phys, (unsigned long long)span);
	return mem;
}

static void compress(ImxVpuJPEGEncoder *enc, const uint8_t *luma,
		     const ImxVpuFramebuffer *fb, const ImxVpuJPEGEncParams *p)
{
	struct jpeg_compress_struct *c = &enc->cinfo;
	JSAMPROW rows[ROWS_PER_WRITE];

	c->image_width = p->frame_width;
	c->image_height = p->frame_height;
	c->input_components = 1;
	c->in_color_space = JCS_GRAYSCALE;
	jpeg_set_defaults(c);
	jpeg_set_quality(c, (int)p->quality_factor, TRUE);
	jpeg_start_compress(c, TRUE);
	/* Rows are passed as pointers into the frame, so they need no copy of their own; 40 rows go in
	   as 16, 16 and 8. */
	while (c->next_scanline < c->image_height) {
		unsigned n = 0;

		while (n < ROWS_PER_WRITE && c->next_scanline + n < c->image_height) {
			rows[n] = (JSAMPROW)(luma + (size_t)(c->next_scanline + n) *
						    fb->y_stride);
			n++;
		}
		jpeg_write_scanlines(c, rows, n);
	}
	jpeg_finish_compress(c);
}

ImxVpuEncReturnCodes imx_vpu_jpeg_enc_encode(ImxVpuJPEGEncoder *jpeg_encoder,
					     ImxVpuFramebuffer const *framebuffer,
					     ImxVpuJPEGEncParams const *params,
					     void **acquired_handle,
					     size_t *output_buffer_size)
{
	ImxVpuJPEGEncoder *enc = jpeg_encoder;
	ImxVpuEncReturnCodes rc;
	const uint8_t *luma;
	void *handle = NULL, *out;

	if (!enc)
		return IMX_VPU_ENC_RETURN_CODE_INVALID_HANDLE;
	if (!framebuffer || !params || !acquired_handle || !output_buffer_size)
		return IMX_VPU_ENC_RETURN_CODE_INVALID_PARAMS;
	*acquired_handle = NULL;
	*output_buffer_size = 0;

	/* everything is checked before the frame is touched */
	rc = checkParams(framebuffer, params);
	if (rc != IMX_VPU_ENC_RETURN_CODE_OK)
		return rc;
	luma = lumaPlane(framebuffer, params);
	if (!luma)
		return IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER;

	if (setjmp(enc->failJump)) {
		/* Ends the failed image but keeps the libjpeg object, so the handle can encode again. */
		jpeg_abort_compress(&enc->cinfo);
		return enc->failCode;
	}
	compress(enc, luma, framebuffer, params);

	/* output: asked for once, with its exact size */
	out = params->acquire_output_buffer(params->output_buffer_context,
					    enc->bitsLen, &handle);
	/* No finish call follows a refused buffer, and *acquired_handle stays null. */
	if (!out) {
		imxVpuLog("no output buffer of %zu bytes", enc->bitsLen);
		return IMX_VPU_ENC_RETURN_CODE_ERROR;
	}
	memcpy(out, enc->bitsMem, enc->bitsLen);
	if (params->finish_output_buffer)
		params->finish_output_buffer(params->output_buffer_context, handle);
	*acquired_handle = handle;
	*output_buffer_size = enc->bitsLen;
	return IMX_VPU_ENC_RETURN_CODE_OK;
}
