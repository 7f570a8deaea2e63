/*
 * Gives encoder tests a reproducible grey image, a JPEG decoder built on libjpeg and a measure of
 * how close two images are. A test encodes the generated frame, decodes the result and compares
 * the pixels with the source. A fatal libjpeg error does not end the process: the handler stores
 * the message and jumps back into the decoder, which returns it with ok left false.
 */
#include "jpeg_check.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace jpegcheck {

std::vector<uint8_t> testFrame(unsigned width, unsigned height, unsigned seed)
{
	std::vector<uint8_t> px(static_cast<size_t>(width) * height);
	// The generator depends on the seed alone and wraps modulo 2^32, so equal arguments give equal
	// frames.
	uint32_t rnd = seed * 2654435761u + 1;

	for (unsigned y = 0; y < height; y++) {
		for (unsigned x = 0; x < width; x++) {
			rnd = rnd * 1664525u + 1013904223u;
			int v = static_cast<int>((x * 255u) / (width ? width : 1) / 2 +
						 (y * 255u) / (height ? height : 1) / 2);
			if (((x / 64) + (y / 64)) % 2)	// blocks with sharp edges
				v = 255 - v;
			// Adds noise from -3 to 3, which can leave the byte range; hence the clamp below.
			v += static_cast<int>((rnd >> 24) % 7) - 3;
			px[static_cast<size_t>(y) * width + x] =
				static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
		}
	}
	return px;
}

namespace {
struct ErrorJump {
	jpeg_error_mgr mgr;
	jmp_buf jump;
	char text[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo)
{
	// The cast holds because mgr is the first member of ErrorJump.
	auto *e = reinterpret_cast<ErrorJump *>(cinfo->err);
	cinfo->err->format_message(cinfo, e->text);
	// libjpeg requires that error_exit does not return to its caller.
	longjmp(e->jump, 1);
}
}  // namespace

Decoded decode(const uint8_t *jpeg, size_t len)
{
	Decoded out;
	jpeg_decompress_struct cinfo;
	ErrorJump err;

	cinfo.err = jpeg_std_error(&err.mgr);
	err.mgr.error_exit = onError;
	if (setjmp(err.jump)) {
		out.error = err.text;
		jpeg_destroy_decompress(&cinfo);
		return out;
	}
	jpeg_create_decompress(&cinfo);
	jpeg_mem_src(&cinfo, jpeg, static_cast<unsigned long>(len));
	jpeg_read_header(&cinfo, TRUE);
	jpeg_start_decompress(&cinfo);
	out.width = cinfo.output_width;
	out.height = cinfo.output_height;
	out.components = cinfo.output_components;
	out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.components);
	while (cinfo.output_scanline < cinfo.output_height) {
		JSAMPROW row = out.pixels.data() +
			       static_cast<size_t>(cinfo.output_scanline) * out.width *
				       out.components;
		jpeg_read_scanlines(&cinfo, &row, 1);
	}
	jpeg_finish_decompress(&cinfo);
	jpeg_destroy_decompress(&cinfo);
	out.ok = true;
	return out;
}

double psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
	double se = 0;
	for (size_t i = 0; i < n; i++) {
		double d = static_cast<double>(a[i]) - b[i];
		se += d * d;
	}
	// Identical images would divide by a zero error, so they get a fixed value.
	if (se == 0 || n == 0)
		return 99.0;
	// A mean squared error of 1 gives about 48.1 dB; 35 dB corresponds to about 20.6.
	return 10.0 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
}

}  // namespace jpegcheck
