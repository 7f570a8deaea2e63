/*
 * Encodes a grey image into a JPEG held in an ordinary byte array. The constructor does all the
 * work: it checks its arguments, opens the encoder, copies or wraps the pixels in a framebuffer
 * and encodes, while the library fetches its output array through jpeg_output_buffer. On success
 * only the JPEG bytes and their count remain.
 */
#include "jpg_wrapper.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

#include <imxvpuapi/imxvpuapi_jpeg.h>

#include "jpeg_errors.h"

namespace {

struct EncoderCloser {
	void operator()(ImxVpuJPEGEncoder* encoder) const { imx_vpu_jpeg_enc_close(encoder); }
};
using Encoder = std::unique_ptr<ImxVpuJPEGEncoder, EncoderCloser>;

// The array already belongs to the context, so nothing is left to do.
void finish_output_buffer(void*, void*)
{
}

uint32_t magnitude(int v)
{
	// Negating as unsigned also works for the smallest int: -2147483648 gives 2147483648.
	return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

} // namespace

void* jpeg_output_buffer(void* context, size_t size, void** handle)
{
	// nothrow, because the caller is a C library that no exception may cross; a size of 0 still
	// allocates one byte.
	uint8_t* bytes = new (std::nothrow) uint8_t[size ? size : 1];
	if (context)
		static_cast<std::unique_ptr<uint8_t[]>*>(context)->reset(bytes);
	*handle = bytes;
	return bytes;
}

JpgWrapper::JpgWrapper(const PixelSource& source, int width, int height, size_t size, int quality)
{
	const uint32_t w = magnitude(width);
	const uint32_t h = magnitude(height);
	if (quality < 1 || quality > 100)
		throw InvalidJPEGQuality(quality);
	// The VPU reads width x height bytes whatever the source holds.
	if ((source.memory || source.physical) && size < uint64_t(w) * h)
		throw JPEGEncodingError(IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER);

	std::unique_ptr<uint8_t[]> output;
	ImxVpuJPEGEncParams params{};
	params.frame_width = w;
	params.frame_height = h;
	params.quality_factor = static_cast<unsigned>(quality);
	params.color_format = IMX_VPU_COLOR_FORMAT_YUV400;
	params.acquire_output_buffer = jpeg_output_buffer;
	params.finish_output_buffer = finish_output_buffer;
	params.output_buffer_context = &output;

	ImxVpuDMABufferAllocator* allocator = imx_vpu_enc_get_default_allocator();
	ImxVpuJPEGEncoder* opened = nullptr;
	ImxVpuEncReturnCodes rc = imx_vpu_jpeg_enc_open(&opened, allocator);
	if (rc != IMX_VPU_ENC_RETURN_CODE_OK) {
		if (opened)
			imx_vpu_jpeg_enc_close(opened);
		throw EncoderInitError(rc);
	}
	// Owned from here on, so a throw below still closes the encoder.
	Encoder encoder(opened);

	if (source.memory)
		framebuffer_ = std::make_unique<VPUFrameBufferAllocated>(allocator, source.memory, size, w, h);
	else if (source.physical)
		framebuffer_ = std::make_unique<VPUFrameBufferWrapped>(source.physical, size, w, h);
	else
		throw std::domain_error("unknown PixelSource type");

	void* handle = nullptr;
	size_t encoded = 0;
	rc = imx_vpu_jpeg_enc_encode(encoder.get(), &framebuffer_->frame(), &params, &handle, &encoded);
	if (rc != IMX_VPU_ENC_RETURN_CODE_OK)
		throw JPEGEncodingError(rc);
	// The bytes are kept only if the handle is the array that output owns.
	if (!output || handle != output.get())
		throw JPEGEncodingError(IMX_VPU_ENC_RETURN_CODE_ERROR);

	data_ = std::move(output);
	size_ = static_cast<uint32_t>(encoded);
	framebuffer_.reset();
}

JpgWrapper::~JpgWrapper() = default;
