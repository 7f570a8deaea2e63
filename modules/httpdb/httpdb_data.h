/*
 * The HTTP image server's module record: one per process, zeroed at start,
 * passed to every part of the module.
 */
#ifndef HTTPDB_DATA_H
#define HTTPDB_DATA_H

#include <mqueue.h>
#include <pthread.h>
#include <stdint.h>

#include "ips_lib.h"
#include "imxvpuapi/imxvpuapi_jpeg.h"

#define HTTPDB_MODULE_NAME	"HTTPDB"
#define HTTPDB_VERSION		"5.0.0"
#define HTTPDB_PORT		8080
#define HTTPDB_IMG_REFS		256

/* The 22-byte acquisition configuration block of IMG_ACQCONFIG. */
#define ACQ_CONFIG_VERSION_100	100
#define ACQ_CONFIG_OFF_WIDTH	4
#define ACQ_CONFIG_OFF_HEIGHT	6
#define ACQ_CONFIG_OFF_WIDTH_MAX	14
#define ACQ_CONFIG_OFF_HEIGHT_MAX	16

/*
 * The two image slots and the reference counts of one update; everything
 * here is guarded by mutexBufShuf.
 */
typedef struct BufShufState {
	int32_t currentValid;
	int32_t inFlightValid;
	uint8_t currentImgBuffer;
	uint8_t inFlightImgBuffer;
	int8_t refs[HTTPDB_IMG_REFS];	/* scratch of one pointer_update */
	pthread_mutex_t mutexBufShuf;
} BufShufState;

struct MHD_Daemon;
struct HttpdbKept;
struct MHD_Connection;

typedef struct HttpdbModuleData {
	IPS_COM_DIR imgDir[2];		/* IMG F2C, C2F; only F2C is used */
	IPS_COM_DIR mscDir[2];		/* kept, not used */
	mqd_t rxMq;			/* /RXMQ_HTTPDB, -1 when not open */
	pthread_t rxMqReceiveThreadHnd;
	int rxThreadStarted;

	int32_t bInit;			/* under mutexCond */
	int32_t bExit;			/* atomic: receive thread -> HTTP loop */
	pthread_mutex_t mutexCond;
	pthread_cond_t cond;

	BufShufState bufShuf;
	struct HttpdbKept *kept;	/* what a file keeps past the process; null: none */

	struct MHD_Daemon *httpd;	/* null once stopped */
	/*
	 * HTTP loop only: the open connection (one at a time), its socket and
	 * the time by which its request must have ended; cut once its socket
	 * has been shut down for overstaying.
	 */
	struct {
		struct MHD_Connection *conn;
		int fd;
		uint64_t deadlineUs;
		int cut;
	} connWatch;
	ImxVpuJPEGEncoder *jpegEncoder;	/* null while not open */

	/*
	 * Under mutexBufShuf: the acquisition block, the JPEG output buffer
	 * (the encoder's worst case for the image size) and the request that
	 * still uses it; a buffer replaced while in use waits in jpegRetired
	 * until the request completes.
	 */
	uint8_t acqConfig[IPS_ACQ_CONFIG_LEN];
	uint8_t *jpegOutputBuffer;
	uint32_t jpegOutputSize;
	uint8_t *jpegRetired;
	int jpegInUse;

	int ctrl_pipe[2];		/* receive thread wakes the HTTP loop */
	unsigned logLevel;
} HttpdbModuleData;

/* Version, width and height of an acquisition block (little-endian). */
static inline unsigned acqConfigU16(const uint8_t *acq, unsigned off)
{
	return (unsigned)acq[off] | (unsigned)acq[off + 1] << 8;
}

#endif /* HTTPDB_DATA_H */
