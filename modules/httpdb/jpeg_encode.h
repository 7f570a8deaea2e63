/*
 * JPEG encoding of a request's image by the VPU, straight from the image
 * buffer's bus address into the module's JPEG output buffer.
 */
#ifndef JPEG_ENCODE_H
#define JPEG_ENCODE_H

#include <stddef.h>

#include "http_request.h"
#include "image_sections.h"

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
