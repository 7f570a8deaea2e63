/*
 * JPEG encoding of a request's image by the VPU, straight from the image
 * buffer's bus address into the module's JPEG output buffer.
 */
#ifndef JPEG_ENCODE_H
#define JPEG_ENCODE_H

#include <stddef.h>
#include <stdint.h>

#include "http_request.h"
#include "image_sections.h"

/*
 * The most bytes a baseline grey JPEG of width x height can take: per 8x8
 * block at most 20 bits of DC and 63 x 26 bits of AC code (208 bytes),
 * doubled for the 0x00 that may follow every 0xFF, plus the headers. A
 * textured image at high quality compresses to more than one byte a pixel.
 * 0 when the size does not fit 32 bits.
 */
uint32_t httpdbJpegWorstCase(unsigned width, unsigned height);

/* Opens the encoder with the default DMA allocator; the library's code. */
int httpdbJpegOpen(HttpdbModuleData *d);

/*
 * Encodes the image of the request with the quality factor into the
 * request's JPEG output buffer and gives the request's in-flight slot back,
 * whatever the result. 0 with the JPEG length; otherwise the error page is
 * formatted into page (the encoder is closed after an encoding error).
 */
int httpdbJpegEncode(HttpdbModuleData *d, HttpRequestContext *ctx,
		     const ImageSections *s, unsigned quality, char *page,
		     size_t pageLen, size_t *jpegLen);

#endif /* JPEG_ENCODE_H */
