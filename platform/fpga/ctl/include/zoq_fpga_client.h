/*
 * Client of the FPGA simulator's control interface, for tests and the
 * zoq_fpga_ctl tool: drives the FPGA model (images, MSC frames, APP_EXIT,
 * registers, ready bit, NET frames) and starts or stops a daemon. Every
 * call returns 0 or -errno.
 */
#ifndef ZOQ_FPGA_CLIENT_H
#define ZOQ_FPGA_CLIENT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "zoq_fpga_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A control connection; path null: $ZOQ_FPGA_SIM_SOCKET or the default.
 * Returns the connection (>= 0) or -errno. */
int zfcConnect(const char *path);
void zfcClose(int c);

/* Images: source ZFS_IMG_PATTERN (path null), _BMP or _RAW (path, relative
 * to the caller's working directory). */
int zfcImgPost(int c, ZfsImgSource src, const char *path, uint32_t count,
	       uint32_t flags, uint32_t netTime, uint32_t *firstIdx);
int zfcImgStream(int c, ZfsImgSource src, const char *path,
		 uint32_t periodUs, uint32_t flags);
int zfcImgGeometry(int c, uint32_t width, uint32_t height);

typedef struct ZfcImgResult {
	uint32_t index;		/* IMG C2F buffer */
	uint32_t handshake;	/* C2F handshake word when taken */
	uint32_t length;	/* bytes of the block the model kept */
} ZfcImgResult;
/* The oldest result block the model took; its first cap bytes into buf. */
int zfcImgResult(int c, unsigned int waitMs, ZfcImgResult *r, void *buf,
		 size_t cap, size_t *len);
/* The newest result block the model took, which stays for the next look
 * (also when zfcImgResult took it from the queue); -ENOENT before the
 * first. */
int zfcImgLastResult(int c, ZfcImgResult *r, void *buf, size_t cap,
		     size_t *len);

typedef struct ZfcMscRequest {
	uint32_t pid;
	uint8_t mid, fid, oid;
	int32_t pll;		/* < 0: the payload length */
	const void *payload;
	size_t len;
} ZfcMscRequest;
int zfcMscPost(int c, const ZfcMscRequest *req, uint32_t *slot);

typedef struct ZfcMscAnswer {
	uint32_t slot, pid;
	uint8_t sta, cec;
	uint16_t pll;
	uint32_t descWord;	/* descriptor word 1 of the answer */
} ZfcMscAnswer;
/* slot ZFS_ANY: the oldest answer of any slot. */
int zfcMscAnswer(int c, uint32_t slot, unsigned int waitMs, ZfcMscAnswer *a,
		 void *payload, size_t cap, size_t *len);

int zfcAppExit(int c);
int zfcRaise(int c, unsigned int vector);
int zfcRegRead(int c, uint32_t off, uint32_t *val);
/* Changes the bits in mask to those of val; the new value into *now. */
int zfcRegWrite(int c, uint32_t off, uint32_t val, uint32_t mask,
		uint32_t *now);
int zfcFpgaReady(int c, int ready);

/* NET: frames from the FPGA into zoq0 and out of it. */
int zfcNetSend(int c, const void *frame, size_t len);
int zfcNetRecv(int c, unsigned int waitMs, void *frame, size_t cap,
	       size_t *len);
/* zoq0 as the host's network stack drives it. */
int zfcNetLink(int c, int up);
int zfcNetXmit(int c, const void *frame, size_t len);
int zfcNetStackRx(int c, void *frame, size_t cap, size_t *len);

typedef struct ZfcStats {
	uint32_t imgPosted, imgRefused, results, mscAnswers, appExitReraised;
	uint32_t imgHeld;	/* IMG F2C buffers the camera holds now */
	/* what the daemon waits in, for tests that wait for a state, not
	 * for a time */
	uint32_t readsBlocked;	/* event reads waiting for an event */
	uint32_t opensWaiting;	/* opens waiting for the FPGA to be ready */
	uint32_t streamDue;	/* frames a stream was due for, posted or not */
} ZfcStats;
int zfcStats(int c, ZfcStats *st);

/*
 * Starts the daemon program with the socket path and extra arguments
 * (null-terminated, may be null), without LD_PRELOAD in its environment,
 * and waits until it prints "ready". *pid gets its process id. The daemon
 * is killed when the thread that started it ends.
 */
int zfcDaemonStart(const char *program, const char *socket,
		   const char *const *args, pid_t *pid);
/*
 * SIGTERM, then waits for it; its exit status into *status when given. One
 * still running after waitMs is killed (SIGKILL), waited for, and
 * -ETIMEDOUT returned.
 */
int zfcDaemonStop(pid_t pid, int *status, int waitMs);

#ifdef __cplusplus
}
#endif

#endif /* ZOQ_FPGA_CLIENT_H */
