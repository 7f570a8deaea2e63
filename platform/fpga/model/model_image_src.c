/*
 * Image sources of the FPGA model: 8-bit BMP files (palette mapped to grey),
 * raw grey files and a generated test pattern. A source smaller than the
 * image section is placed top-left on black; a larger one is cropped.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fpga_model.h"

/* Fills caller-owned width x height buffers with one grey byte per pixel, either from a file or
   from a frame number. The file loaders read the whole file into a heap copy, convert or copy it
   into the buffer and free it again; BMP decoding is separate and works on memory alone. The
   generators keep no state, so the same frame number gives the same picture. */
#define BMP_FILE_HDR	14u
#define BMP_MAX_FILE	(64u * 1024u * 1024u)

static uint32_t le16(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

static uint32_t le32(const uint8_t *p)
{
	return le16(p) | le16(p + 2) << 16;
}

/* On success the caller owns *data and must free it. On failure *data is null and *len is left
   untouched. An empty file succeeds with length 0 and a one-byte allocation, so null still means
   failure. */
static int readFile(const char *path, uint8_t **data, size_t *len)
{
	FILE *f = fopen(path, "rb");
	long n;
	int err = 0;

	*data = NULL;
	if (!f) {
		/* Saved before fprintf, which may change errno. */
		err = -errno;
		fprintf(stderr, "zoq_fpga_sim: cannot open image %s: %s\n", path,
			strerror(errno));
		return err;
	}
	if (fseek(f, 0, SEEK_END) != 0 || (n = ftell(f)) < 0 ||
	    fseek(f, 0, SEEK_SET) != 0) {
		err = -EIO;
		goto out;
	}
	if ((unsigned long)n > BMP_MAX_FILE) {
		fprintf(stderr, "zoq_fpga_sim: image %s is too large\n", path);
		err = -EFBIG;
		goto out;
	}
	*data = malloc(n ? (size_t)n : 1);
	if (!*data) {
		err = -ENOMEM;
		goto out;
	}
	if (fread(*data, 1, (size_t)n, f) != (size_t)n) {
		free(*data);
		*data = NULL;
		err = -EIO;
		goto out;
	}
	*len = (size_t)n;
out:
	fclose(f);
	return err;
}

static int badBmp(const char **why, const char *text)
{
	*why = text;
	return -EINVAL;
}

/* All checks come before the first write, so a refused file leaves pixels as they were; *why is
   set only on failure. */
int fpgaImageDecodeBmp(const uint8_t *d, size_t len, uint8_t *pixels,
		       uint32_t width, uint32_t height, const char **why)
{
	uint8_t grey[256];
	uint32_t off, dib, w, bits, comp, colors, stride, x, y, rows, k;
	int32_t h;
	int topDown;

	if (len < BMP_FILE_HDR + 40u || d[0] != 'B' || d[1] != 'M')
		return badBmp(why, "no BMP header");
	off = le32(d + 10);
	dib = le32(d + 14);
	w = le32(d + 18);
	h = (int32_t)le32(d + 22);
	bits = le16(d + 28);
	comp = le32(d + 30);
	colors = le32(d + 46);
	/* The length check above guarantees at least 54 bytes, so len - BMP_FILE_HDR cannot wrap. */
	if (dib < 40u || dib > len - BMP_FILE_HDR || bits != 8 || comp != 0)
		return badBmp(why, "not 8 bits per pixel, uncompressed");
	/* INT32_MIN is ruled out before the negation, which would overflow for it. */
	if (w == 0 || w > 0x10000u || h == 0 || h == INT32_MIN ||
	    (uint32_t)(h < 0 ? -h : h) > 0x10000u)
		return badBmp(why, "size out of range");
	topDown = h < 0;
	rows = (uint32_t)(h < 0 ? -h : h);
	/* Rows are padded to a multiple of 4 bytes: a width of 5 gives a stride of 8. */
	stride = (w + 3u) & ~3u;
	if (off > len || (uint64_t)stride * rows > len - off)
		return badBmp(why, "pixel data beyond the end of the file");
	if (colors == 0 || colors > 256)
		colors = 256;
	for (k = 0; k < 256; k++)
		grey[k] = (uint8_t)k;
	/* palette entries are B, G, R, 0 */
	for (k = 0; k < colors; k++) {
		size_t p = BMP_FILE_HDR + dib + 4u * k;

		/* The palette ends where the pixel data or the file does; entries not read keep their
		   index as grey. */
		if (p + 3 > off || p + 3 > len)
			break;
		/* The weights add up to 256, so white (255, 255, 255) gives exactly 255 after the shift. */
		grey[k] = (uint8_t)((d[p + 2] * 77u + d[p + 1] * 150u +
				     d[p] * 29u) >> 8);
	}

	memset(pixels, 0, (size_t)width * height);
	for (y = 0; y < height && y < rows; y++) {
		/* A positive height means the bottom row is stored first: with 480 rows, y = 0 reads
		   stored row 479. */
		const uint8_t *src = d + off +
			(size_t)stride * (topDown ? y : rows - 1u - y);

		for (x = 0; x < width && x < w; x++)
			pixels[(size_t)y * width + x] = grey[src[x]];
	}
	return 0;
}

int fpgaImageLoadBmp(const char *path, uint8_t *pixels, uint32_t width,
		     uint32_t height)
{
	const char *why = NULL;
	uint8_t *d;
	size_t len = 0;
	int err = readFile(path, &d, &len);

	if (err)
		return err;
	err = fpgaImageDecodeBmp(d, len, pixels, width, height, &why);
	if (err)
		fprintf(stderr, "zoq_fpga_sim: %s is no usable 8-bit BMP: %s\n",
			path, why);
	free(d);
	return err;
}

int fpgaImageLoadRaw(const char *path, uint8_t *pixels, uint32_t width,
		     uint32_t height)
{
	size_t n = (size_t)width * height, len = 0;
	uint8_t *d;
	int err = readFile(path, &d, &len);

	if (err)
		return err;
	memset(pixels, 0, n);
	/* A short file leaves the rest of the buffer black; surplus bytes are ignored. */
	memcpy(pixels, d, len < n ? len : n);
	free(d);
	return 0;
}

void fpgaImagePattern(uint8_t *pixels, uint32_t width, uint32_t height,
		      uint32_t frame)
{
	uint32_t x, y;

	/* a diagonal ramp that moves one step per frame */
	for (y = 0; y < height; y++)
		for (x = 0; x < width; x++)
			pixels[(size_t)y * width + x] = (uint8_t)(x + y + frame);
}

#define BLOB_TILE_W	64u
#define BLOB_TILE_H	48u
#define BLOB_RADIUS	3
#define BLOB_MAX	4u
/* the ramp is black where x + y is below this */
#define BLOB_RAMP_START	128u

void fpgaImageBlobs(uint8_t *pixels, uint32_t width, uint32_t height,
		    uint32_t frame)
{
	/* Frames 0 to 7 give 1 disc, 8 to 15 give 2, and frame 32 starts again at 1. */
	uint32_t x, y, tx, ty, i, n = 1u + (frame / 8u) % BLOB_MAX;
	int dx, dy;

	for (y = 0; y < height; y++)
		for (x = 0; x < width; x++)
			pixels[(size_t)y * width + x] = (uint8_t)
				(x + y < BLOB_RAMP_START ? 0 :
				 ((x + y - BLOB_RAMP_START) / 8u > 255u ? 255u :
				  (x + y - BLOB_RAMP_START) / 8u));
	for (ty = 0; ty < height; ty += BLOB_TILE_H)
		for (tx = 0; tx < width; tx += BLOB_TILE_W)
			for (i = 0; i < n; i++) {
				/* centre in columns 11..52, rows 12, 20, 28, 36:
				 * the disc stays inside rows 9..39, columns
				 * 8..55, with a background row between two discs */
				uint32_t cx = tx + 11u + (2u * frame + 11u * i) % 42u;
				uint32_t cy = ty + 12u + 8u * i;

				for (dy = -BLOB_RADIUS; dy <= BLOB_RADIUS; dy++)
					for (dx = -BLOB_RADIUS; dx <= BLOB_RADIUS; dx++) {
						/* A negative dx wraps as unsigned, but the sum wraps back: cx = 11 with dx
						   = -3 gives 8. The bounds test below cuts discs in tiles that reach past
						   the edge. */
						x = cx + (uint32_t)dx;
						y = cy + (uint32_t)dy;
						if (dx * dx + dy * dy <= BLOB_RADIUS * BLOB_RADIUS &&
						    x < width && y < height)
							pixels[(size_t)y * width + x] = 255;
					}
			}
}
