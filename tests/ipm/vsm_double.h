/*
 * Scripted stand-in for the vision runtime's entry points (online_vsm.h),
 * for tests only: records every call, answers with the results a test asks
 * for, can be made busy or fail, and writes result blocks the way the
 * runtime does (DataId 256 at byte 512; Status, CycleTime and NetTime at
 * fixed places in that section while a run's outputs are bound).
 *
 * Scripting through the environment (for test programs started as a
 * process): VSM_DOUBLE_LOG=<file> appends one line per call,
 * VSM_DOUBLE_OPERATION_RC=<n> sets the result of vsm_operation,
 * VSM_DOUBLE_INIT_RC=<n> the result of vsm_init, VSM_DOUBLE_LOAD_GATE=<file>
 * a file whose creation ends the load of a program (vsm_init mode 1).
 *
 * As the runtime does, a failed vsm_init keeps the previous program (when
 * there was one) without running it: vsm_operation then answers 64 with the
 * outputs located; without any program the result block stays unwritten.
 */
#ifndef VSM_DOUBLE_H
#define VSM_DOUBLE_H

#include <stddef.h>
#include <stdint.h>

#include "online_vsm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VsmCallKind {
	VSM_CALL_INIT,
	VSM_CALL_SHUTDOWN,
	VSM_CALL_OPERATION,
	VSM_CALL_ACQ_CONFIG,
	VSM_CALL_SET_CAMERA_MODEL,
	VSM_CALL_INIT_RESULT_BLOCK,
	VSM_CALL_SET_NETTIME,
	VSM_CALL_SET_STATUS,
	VSM_CALL_SET_CYCLETIME,
	VSM_CALL_RELEASE_OUTPUTS,
	VSM_CALL_KIND_COUNT
} VsmCallKind;

typedef struct VsmCall {
	VsmCallKind kind;
	int64_t arg;			/* mode, model, value, zero flag */
	VsmOperationRequest request;	/* vsm_operation */
	const void *ptr;		/* config or result block */
	size_t inputSize, resultSize;	/* vsm_acq_config */
	ipsm_acq_config_versioned config; /* copy of *config at the call */
	int hadProgram;			/* the double had a program */
} VsmCall;

/* Offsets of the special outputs inside the result section. */
#define VSM_DOUBLE_STATUS_OFS		0
#define VSM_DOUBLE_CYCLETIME_OFS	2
#define VSM_DOUBLE_NETTIME_OFS		4
#define VSM_DOUBLE_PATTERN_OFS		8	/* a run writes 0xA5 from here */
#define VSM_DOUBLE_PATTERN		0xA5

/* Forgets calls and script; no program until vsm_init succeeds. */
void vsmDoubleReset(void);

/* Results of the next calls (stay until changed). */
void vsmDoubleSetInitResult(int rc);
void vsmDoubleSetOperationResult(int rc);
void vsmDoubleSetAcqConfigResult(int rc);
void vsmDoubleSetCameraModelResult(int rc);
/* Busy: vsm_operation answers 128 at once, as with a websocket command. */
void vsmDoubleSetBusy(int busy);
/* Length of the program's output section (default 64 bytes). */
void vsmDoubleSetOutputLength(uint32_t len);

/* Called after every recorded call (outside the double's lock); null: none. */
typedef void (*VsmDoubleHook)(VsmCallKind kind, void *arg);
void vsmDoubleSetHook(VsmDoubleHook hook, void *arg);

size_t vsmDoubleCallCount(void);
size_t vsmDoubleCountOf(VsmCallKind kind);
/* Call i (0 = oldest); zeroed when i is out of range. */
VsmCall vsmDoubleCall(size_t i);
/* The most recent call of a kind; 0 when there was none. */
int vsmDoubleLast(VsmCallKind kind, VsmCall *out);

#ifdef __cplusplus
}
#endif

#endif /* VSM_DOUBLE_H */
