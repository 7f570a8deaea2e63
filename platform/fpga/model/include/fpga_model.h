/*
 * Model of the camera's FPGA as the CPU side sees it through BAR 0, the
 * descriptor tables, the channel buffers and the MSI vectors: hands images
 * and MSC request frames over, takes result blocks and MSC answers back,
 * drives the ready bit and the application-exit vector. It reaches the
 * hardware only through FpgaModelHw, so it knows nothing of how the
 * simulated driver or its memory is hosted.
 */
#ifndef FPGA_MODEL_H
#define FPGA_MODEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*FpgaModelFrameSink)(void *sinkCtx, const void *data,
				   uint32_t len);

typedef struct FpgaModelHw {
	/* BAR 0 registers as the FPGA sees them (one atomic access each). */
	uint32_t (*regRead)(void *ctx, uint32_t off);
	void (*regWrite)(void *ctx, uint32_t off, uint32_t val);
	/* The memory behind a bus address, or null when len bytes from it
	 * are not device-visible memory. */
	void *(*busToPtr)(void *ctx, uint64_t bus, size_t len);
	/* Raises an MSI vector towards the driver. */
	void (*raiseMsi)(void *ctx, unsigned int vector);
	/* NET: one frame into NET F2C (0, -EBUSY while the CPU still holds
	 * the last batch, -errno); the pending NET C2F batch to sink (count,
	 * 0 when none, -errno). */
	int (*netRx)(void *ctx, const void *frame, size_t len);
	int (*netTxTake)(void *ctx, FpgaModelFrameSink sink, void *sinkCtx);
	void *ctx;
} FpgaModelHw;

typedef struct FpgaModel FpgaModel;

/* Image content handed over with each image. */
typedef struct FpgaImage {
	const uint8_t *pixels;	/* width x height grey bytes; null: test pattern */
	uint32_t width, height;
} FpgaImage;

#define FPGA_IMG_NETTIME	0x1u	/* use netTime, not the frame number */
#define FPGA_IMG_FORCE		0x2u	/* hand over even while visReady is clear */
/* a generated image shows moving bright blobs (fpgaImageBlobs), not the
 * diagonal ramp */
#define FPGA_IMG_BLOBS		0x4u

typedef struct FpgaImgResult {
	uint32_t index;		/* IMG C2F buffer */
	uint32_t handshake;	/* the C2F handshake word as the model took it */
	uint32_t length;	/* bytes copied from the result block */
	uint8_t *block;		/* copy: directory and the sections it lists */
} FpgaImgResult;

typedef struct FpgaMscAnswer {
	uint32_t slot;		/* MSC C2F buffer index */
	uint32_t pid;
	uint8_t sta, cec;
	uint16_t pll;
	uint32_t descWord;	/* descriptor word 1: length and error bit */
	uint32_t len;		/* payload bytes kept */
	uint8_t *payload;
} FpgaMscAnswer;

typedef struct FpgaModelStats {
	uint32_t imgPosted, imgRefused, results, mscAnswers, appExitRaised;
	uint32_t imgHeld;	/* IMG F2C buffers the CPU side holds now */
	uint32_t streamDue;	/* frames a stream was due for, posted or not */
} FpgaModelStats;

FpgaModel *fpgaModelCreate(const FpgaModelHw *hw);
/* Starts the thread that takes results and answers; 0 or -errno. */
int fpgaModelStart(FpgaModel *m);
/* Stops the threads; waiting callers return. The memory stays. */
void fpgaModelStop(FpgaModel *m);
/* Stops the threads and frees the model. */
void fpgaModelDestroy(FpgaModel *m);

/* Something may be handed over soon (a request or image went out, the
 * CPU side is sending): the watcher looks without pause for a while. */
void fpgaModelKick(FpgaModel *m);

/* FPGA status bit 17. */
void fpgaModelSetReady(FpgaModel *m, int ready);

/* Section 1 of every image block: width max x height max bytes. */
int fpgaModelSetGeometry(FpgaModel *m, uint32_t width, uint32_t height);
void fpgaModelGeometry(FpgaModel *m, uint32_t *width, uint32_t *height);

/*
 * Hands count images over, one hand-over each (buffer with a clear owner
 * bit, data block, owner bit and length, wait for the handshake to be free,
 * index, count and sequence, pending last, MSI 1). The index of the first
 * into *first. 0, -EAGAIN (visReady clear), -EBUSY (no free buffer),
 * -ETIMEDOUT (handshake still pending), -ENODEV (channel not set up),
 * -EINVAL (image does not fit).
 */
int fpgaModelImgPost(FpgaModel *m, const FpgaImage *img, uint32_t count,
		     uint32_t flags, uint32_t netTime, uint32_t *first);

/* One image every periodUs while visReady is set; 0 stops. */
int fpgaModelImgStream(FpgaModel *m, const FpgaImage *img, uint32_t periodUs,
		       uint32_t flags);

/* The oldest result not yet taken, waiting up to waitMs; -ETIMEDOUT. The
 * caller frees out->block. */
int fpgaModelImgResult(FpgaModel *m, unsigned int waitMs, FpgaImgResult *out);

/* A copy of the newest result block the model took (results read by
 * fpgaModelImgResult included); -ENOENT before the first. The caller frees
 * out->block. */
int fpgaModelImgLastResult(FpgaModel *m, FpgaImgResult *out);

/* Posts one request frame; its buffer index into *slot. pllOverride < 0:
 * the payload length goes into the header. */
int fpgaModelMscPost(FpgaModel *m, uint32_t pid, uint32_t mid, uint32_t fid,
		     uint32_t oid, const void *payload, size_t len,
		     int32_t pllOverride, uint32_t *slot);

/* The oldest answer (for slot, or any slot with UINT32_MAX), waiting up to
 * waitMs; the caller frees out->payload. */
int fpgaModelMscAnswer(FpgaModel *m, uint32_t slot, unsigned int waitMs,
		       FpgaMscAnswer *out);

/* Ethernet frame into NET F2C; 0, -EAGAIN (interface down or ring busy). */
int fpgaModelNetSend(FpgaModel *m, const void *frame, size_t len);
/* Next frame the CPU sent on NET C2F, waiting up to waitMs. */
int fpgaModelNetRecv(FpgaModel *m, unsigned int waitMs, void *frame,
		     size_t cap, size_t *len);

void fpgaModelStats(FpgaModel *m, FpgaModelStats *st);

/* Image sources: fills width x height grey bytes. 0 or -errno, with the
 * reason on stderr for a file that is not usable. */
/* The 8-bit BMP in d[0..len) into pixels; -EINVAL with *why set. */
int fpgaImageDecodeBmp(const uint8_t *d, size_t len, uint8_t *pixels,
		       uint32_t width, uint32_t height, const char **why);
int fpgaImageLoadBmp(const char *path, uint8_t *pixels, uint32_t width,
		     uint32_t height);
int fpgaImageLoadRaw(const char *path, uint8_t *pixels, uint32_t width,
		     uint32_t height);
void fpgaImagePattern(uint8_t *pixels, uint32_t width, uint32_t height,
		      uint32_t frame);
/*
 * A scene whose results change from frame to frame: tiles of 64 x 48
 * pixels, each with 1 to 4 bright discs (grey 255, radius 3, one above the
 * other in rows 9..39, columns 8..55 of the tile) that drift 2 pixels to the
 * right per frame; their number changes every 8 frames. Behind them a
 * diagonal grey ramp rises from black, which covers the whole top-left
 * tile, to about grey 120 in the opposite corner.
 */
void fpgaImageBlobs(uint8_t *pixels, uint32_t width, uint32_t height,
		    uint32_t frame);

#ifdef __cplusplus
}
#endif

#endif /* FPGA_MODEL_H */
