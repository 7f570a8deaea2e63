/*
 * Entry points of the vision runtime for the image processing manager: start
 * and restart of the runtime, the run over one acquired image, the
 * acquisition configuration, the camera model and the special outputs of a
 * result block. C linkage, includable from C and C++.
 *
 * Every entry point runs synchronously in the caller's thread and reports a
 * failure through its result; none lets an exception reach the caller (the
 * caller is C code and could not survive one). The manager calls them from
 * one thread only, so they never run concurrently with each other.
 */
#ifndef ONLINE_VSM_H
#define ONLINE_VSM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the acquisition configuration block in bytes. */
#define IPSM_ACQ_CONFIG_SIZE		22
/* The only block layout known. */
#define IPSM_ACQ_CONFIG_VERSION_100	100

/* Acquisition configuration, version 100 (little-endian, 22 bytes). */
typedef struct ipsm_acq_config_v100 {
	uint16_t version;		/* 100; 0: no configuration present */
	uint8_t multiCapture;
	uint8_t skip_image_processing;	/* non-zero: hand images over unprocessed */
	uint16_t imageWidth;
	uint16_t imageHeight;
	uint8_t trigger_mode;
	uint8_t trigger_delay;
	uint8_t mirrorX;
	uint8_t mirrorY;
	uint8_t binning;
	uint8_t subsampling;
	uint16_t imageWidthMax;		/* width of the image section (DataId 1) */
	uint16_t imageHeightMax;	/* height of the image section */
	uint16_t offsetX;
	uint16_t offsetY;
} ipsm_acq_config_v100;

/* The block as stored and exchanged: a version word, then its layout. */
typedef union ipsm_acq_config_versioned {
	uint16_t version;
	ipsm_acq_config_v100 v100;
	uint8_t raw[IPSM_ACQ_CONFIG_SIZE];
} ipsm_acq_config_versioned;

#ifdef __cplusplus
static_assert(sizeof(ipsm_acq_config_versioned) == IPSM_ACQ_CONFIG_SIZE,
	      "acquisition configuration block is 22 bytes");
#else
_Static_assert(sizeof(ipsm_acq_config_versioned) == IPSM_ACQ_CONFIG_SIZE,
	       "acquisition configuration block is 22 bytes");
#endif

struct IPS_COM_DIR;

/* What the manager hands vsm_operation for one image; zeroed before use. */
typedef struct VsmOperationRequest {
	void *input;				/* IMG F2C buffer i (IdHeader block) */
	size_t inputSize;
	void *result;				/* IMG C2F buffer i */
	size_t resultSize;
	ipsm_acq_config_versioned *acqConfig;	/* the manager's block */
	struct IPS_COM_DIR *imgDir;		/* IMG channel directory (F2C) */
	struct IPS_COM_DIR *imgDir2;		/* the same again; unused */
	int imgIdx;				/* buffer index i */
} VsmOperationRequest;

/* Start-up modes of vsm_init. */
#define VSM_INIT_EMPTY		0	/* an empty vision program */
#define VSM_INIT_FROM_DIR	1	/* the program in $ZQ_VF_DIR */

/* Result codes of vsm_operation. */
#define VSM_RC_OK		0
#define VSM_RC_EXCEPTION	4	/* unexpected exception */
#define VSM_RC_VF_ERROR		8	/* vision-function error id 1..9999 */
#define VSM_RC_VF_ERROR_HIGH	16	/* error id >= 10000, or no ROI */
#define VSM_RC_ENGINE		64	/* library/engine error, no VF, incompatible */
#define VSM_RC_BUSY		128	/* a websocket command holds the program */

/* Results of vsm_acq_config. */
#define VSM_ACQ_ACCEPTED	0
#define VSM_ACQ_INVALID		1	/* the image does not fit the blocks */
#define VSM_ACQ_UNKNOWN_VERSION	2	/* a layout other than version 100 */

/*
 * Starts or restarts the runtime with a new program (mode VSM_INIT_EMPTY or
 * VSM_INIT_FROM_DIR), once no websocket command works on the current one.
 * A directory without a program, or a program without functions, gives an
 * empty program. 0 on success; 1 on failure: the program that stays current
 * (the previous one, shut down, or the new one whose start failed) is never
 * run, and every image answers VSM_RC_ENGINE until a start succeeds.
 */
int vsm_init(int32_t mode);

/*
 * Waits until no websocket command works on the program, closes the
 * websocket clients, disconnects the server from the program and finalises
 * every vision function between initialisation and execution; the program
 * itself stays, never run again, until the next vsm_init replaces it.
 * Always 0.
 */
int vsm_shutdown(void);

/*
 * Runs the program over one image; one of the VSM_RC_ codes (VSM_RC_ENGINE
 * without a program). Whatever the code, busy included, the program's
 * Status, CycleTime and NetTime outputs are located in the request's result
 * block when it returns (where the program has them and they lie inside
 * it), so that the setters below record a failed run's status for the
 * master.
 */
int vsm_operation(const VsmOperationRequest *request);

/*
 * Checks config against the block sizes (the image of imageWidthMax x
 * imageHeightMax, which holds imageWidth x imageHeight, behind the sections
 * in front of it) and, when it fits, copies it as the program's acquisition
 * configuration and prepares the program's host blocks for the sizes; a
 * refused block changes nothing. Waits until no websocket command works on
 * the program. Without a program it only checks. One of the VSM_ACQ_ codes.
 */
int vsm_acq_config(const ipsm_acq_config_versioned *config, size_t input_size,
		   size_t result_size);

/*
 * Stores the camera model (0, 1 or 254) and recomputes the program's
 * compatibility. 0; 1 when the value is refused (logged, nothing changes).
 * Without a program: 0, nothing to store.
 */
int vsm_set_camera_model(uint8_t model);

/*
 * Writes the result directory over a result block of result_size bytes
 * (DataId 256 from byte 512 with the length of the program's outputs),
 * zeroing that section when zero is non-zero. The section's address; null,
 * with nothing written, without a program or when the outputs do not fit
 * the block.
 */
void *vsm_init_result_block(void *result_block, size_t result_size, int zero);

/*
 * Write the program's NetTime, Status and CycleTime (milliseconds) outputs
 * while a run's output locations are known; otherwise they do nothing.
 * 0, or 1 without a program.
 */
int vsm_set_nettime(int32_t value);
int vsm_set_status(uint16_t value);
int vsm_set_cycletime(uint16_t value);

/* Forgets the three output locations until the next run; 0, or 1. */
int vsm_release_outputs(void);

#ifdef __cplusplus
}
#endif

#endif /* ONLINE_VSM_H */
