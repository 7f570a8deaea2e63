/*
 * Scripted stand-in for the vision runtime's entry points.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fpga_data.h"
#include "vsm_double.h"

/* Calls beyond this number are still counted and logged, but their details are not kept. */
#define CALLS_MAX 4096

/* Indexed by VsmCallKind, so the names have to stay in the order of that enum. */
static const char *kindName[VSM_CALL_KIND_COUNT] = {
	"vsm_init", "vsm_shutdown", "vsm_operation", "vsm_acq_config",
	"vsm_set_camera_model", "vsm_init_result_block", "vsm_set_nettime",
	"vsm_set_status", "vsm_set_cycletime", "vsm_release_outputs",
};

/* State shared by the entry points and the test's setters; the lock is needed because the module's
   threads may call in while the test reads. hasProgram stays set once an init has succeeded, while
   runnable follows the latest one. A failed reload thus leaves 1 and 0: result blocks can still be
   built, but operations return VSM_RC_ENGINE. */
static struct {
	pthread_mutex_t lock;
	VsmCall calls[CALLS_MAX];
	size_t count;		/* calls made, may exceed CALLS_MAX */
	int hasProgram;
	int runnable;		/* the last vsm_init succeeded */
	int initRc, operationRc, acqConfigRc, cameraModelRc, busy;
	uint32_t outputLen;
	const char *loadGate;	/* vsm_init from a directory waits for this file */
	uint8_t *outputs;	/* bound result section, or null */
	VsmDoubleHook hook;
	void *hookArg;
	FILE *log;
} dbl = { .lock = PTHREAD_MUTEX_INITIALIZER, .outputLen = 64 };

/* The caller holds the lock. Log and load gate survive a reset, while return codes taken from the
   environment go back to 0. The old records need no clearing, as count limits what is read. */
static void resetLocked(void)
{
	dbl.count = 0;
	dbl.hasProgram = 0;
	dbl.runnable = 0;
	dbl.initRc = dbl.operationRc = dbl.acqConfigRc = dbl.cameraModelRc = 0;
	dbl.busy = 0;
	dbl.outputLen = 64;
	dbl.outputs = NULL;
	dbl.hook = NULL;
	dbl.hookArg = NULL;
}

/* Runs before main, so a process that never calls the setters can be scripted through its
   environment. Line buffering makes each call readable in the log as soon as its line is written. */
__attribute__((constructor)) static void fromEnvironment(void)
{
	const char *v;

	if ((v = getenv("VSM_DOUBLE_LOG")) != NULL) {
		dbl.log = fopen(v, "a");
		if (dbl.log)
			setvbuf(dbl.log, NULL, _IOLBF, 0);
	}
	if ((v = getenv("VSM_DOUBLE_OPERATION_RC")) != NULL)
		dbl.operationRc = atoi(v);
	if ((v = getenv("VSM_DOUBLE_INIT_RC")) != NULL)
		dbl.initRc = atoi(v);
	dbl.loadGate = getenv("VSM_DOUBLE_LOAD_GATE");
}

/* Records a call; the caller holds the lock. */
static VsmCall *record(VsmCallKind kind, int64_t arg)
{
	/* Gives callers a record to fill in even when the table is full. It is reused for each further
	   call, so the pointer is good only while the lock is held. */
	static VsmCall overflow;
	VsmCall *c = dbl.count < CALLS_MAX ? &dbl.calls[dbl.count] : &overflow;

	memset(c, 0, sizeof(*c));
	c->kind = kind;
	c->arg = arg;
	/* The state before the call: the first vsm_init is recorded with 0 even if it succeeds. */
	c->hadProgram = dbl.hasProgram;
	dbl.count++;
	if (dbl.log)
		fprintf(dbl.log, "%s %lld\n", kindName[kind], (long long)arg);
	return c;
}

/* The statement must not return or break, as either would skip the unlock. A comma outside
   parentheses would split the macro argument. */
#define LOCKED(stmt)                          \
	do {                                  \
		pthread_mutex_lock(&dbl.lock); \
		stmt;                         \
		pthread_mutex_unlock(&dbl.lock); \
	} while (0)

void vsmDoubleReset(void) { LOCKED(resetLocked()); }
void vsmDoubleSetInitResult(int rc) { LOCKED(dbl.initRc = rc); }
void vsmDoubleSetOperationResult(int rc) { LOCKED(dbl.operationRc = rc); }
void vsmDoubleSetAcqConfigResult(int rc) { LOCKED(dbl.acqConfigRc = rc); }
void vsmDoubleSetCameraModelResult(int rc) { LOCKED(dbl.cameraModelRc = rc); }
void vsmDoubleSetBusy(int busy) { LOCKED(dbl.busy = busy); }
void vsmDoubleSetOutputLength(uint32_t len) { LOCKED(dbl.outputLen = len); }

void vsmDoubleSetHook(VsmDoubleHook hook, void *arg)
{
	LOCKED(dbl.hook = hook; dbl.hookArg = arg);
}

/* Runs the test's hook for a call just recorded. */
static void notify(VsmCallKind kind)
{
	VsmDoubleHook hook;
	void *arg;

	/* The hook is copied under the lock but called without it, because a hook may use
	   vsmDoubleLast() or other functions that take the same lock and would deadlock. */
	LOCKED(hook = dbl.hook; arg = dbl.hookArg);
	if (hook)
		hook(kind, arg);
}

size_t vsmDoubleCallCount(void)
{
	size_t n;

	LOCKED(n = dbl.count);
	return n;
}

/* Counts only the records kept, so unlike vsmDoubleCallCount() it does not grow past CALLS_MAX. */
size_t vsmDoubleCountOf(VsmCallKind kind)
{
	size_t n = 0, i;

	LOCKED(for (i = 0; i < dbl.count && i < CALLS_MAX; i++) n += dbl.calls[i].kind == kind);
	return n;
}

/* An index without a record gives an all-zero one, whose kind is not meaningful; compare the index
   with the count first. */
VsmCall vsmDoubleCall(size_t i)
{
	VsmCall c;

	memset(&c, 0, sizeof(c));
	LOCKED(if (i < dbl.count && i < CALLS_MAX) c = dbl.calls[i]);
	return c;
}

/* Searches backwards from the newest kept record. When there is no match, *out is left untouched. */
int vsmDoubleLast(VsmCallKind kind, VsmCall *out)
{
	int found = 0;
	size_t i;

	pthread_mutex_lock(&dbl.lock);
	for (i = dbl.count < CALLS_MAX ? dbl.count : CALLS_MAX; i > 0; i--)
		if (dbl.calls[i - 1].kind == kind) {
			*out = dbl.calls[i - 1];
			found = 1;
			break;
		}
	pthread_mutex_unlock(&dbl.lock);
	return found;
}

/* The entry points. */

int vsm_init(int32_t mode)
{
	int rc;

	/* a load lasts until the test opens the gate (or a minute passes,
	 * for a test that failed before it did) */
	for (int waited = 0; mode == VSM_INIT_FROM_DIR && dbl.loadGate &&
			     access(dbl.loadGate, F_OK) != 0 && waited < 60000; waited += 10)
		usleep(10000);
	/* Taken only after the wait for the gate, so setters and other calls are not held up during a
	   slow load. */
	pthread_mutex_lock(&dbl.lock);
	record(VSM_CALL_INIT, mode);
	rc = dbl.initRc;
	/* a failed start keeps the previous program, never run again */
	dbl.hasProgram |= rc == 0;
	dbl.runnable = rc == 0;
	/* Outputs bound before this init are dropped; the setters write nothing until the next
	   operation binds a section again. */
	dbl.outputs = NULL;
	pthread_mutex_unlock(&dbl.lock);
	notify(VSM_CALL_INIT);
	return rc;
}

int vsm_shutdown(void)
{
	LOCKED(record(VSM_CALL_SHUTDOWN, 0));
	notify(VSM_CALL_SHUTDOWN);
	return 0;
}

/* A section inside the block, as a careful runtime finds it. */
static uint8_t *section(void *block, size_t size, uint32_t id, uint32_t *len)
{
	uint8_t *p;

	if (!block || size < ID_HEADER_DATA_OFFSET)
		return NULL;
	p = DataId_find((IdHeader *)block, id, len);
	/* Compares the length with the space left instead of adding it to the offset, which could
	   wrap. In a block of 1024 bytes, a section at offset 100 may have up to 924. A pointer before
	   the block becomes a huge offset in the cast and is refused too. */
	if (!p || (size_t)(p - (uint8_t *)block) > size ||
	    *len > size - (size_t)(p - (uint8_t *)block))
		return NULL;
	return p;
}

int vsm_operation(const VsmOperationRequest *request)
{
	uint32_t len = 0, ntLen = 0;
	uint8_t *out, *nt;
	VsmCall *c;
	int rc;

	pthread_mutex_lock(&dbl.lock);
	c = record(VSM_CALL_OPERATION, request->imgIdx);
	c->request = *request;
	/* A failed start takes precedence over busy, and busy over the scripted result. */
	rc = !dbl.runnable ? VSM_RC_ENGINE : dbl.busy ? VSM_RC_BUSY : dbl.operationRc;
	out = dbl.hasProgram ? section(request->result, request->resultSize, DATA_ID_RESULTS, &len) : NULL;
	/* The length check also keeps the subtraction in the memset below from wrapping. */
	if (out && len > VSM_DOUBLE_PATTERN_OFS) {
		/* outputs bound in every case; a run writes its outputs */
		dbl.outputs = out;
		/* A busy or not runnable runtime leaves the section as it was. Any other code, even a
		   failing one, writes the pattern and copies the input's network time, which shows the
		   test which image the result came from. */
		if (rc != VSM_RC_BUSY && rc != VSM_RC_ENGINE) {
			memset(out + VSM_DOUBLE_PATTERN_OFS, VSM_DOUBLE_PATTERN,
			       len - VSM_DOUBLE_PATTERN_OFS);
			nt = section(request->input, request->inputSize, DATA_ID_NETTIME, &ntLen);
			if (nt && ntLen >= 4)
				memcpy(out + VSM_DOUBLE_NETTIME_OFS, nt, 4);
		}
	}
	pthread_mutex_unlock(&dbl.lock);
	notify(VSM_CALL_OPERATION);
	return rc;
}

int vsm_acq_config(const ipsm_acq_config_versioned *config, size_t input_size,
		   size_t result_size)
{
	VsmCall *c;
	int rc;

	pthread_mutex_lock(&dbl.lock);
	c = record(VSM_CALL_ACQ_CONFIG, 0);
	/* The pointer only shows which block was passed; the contents are copied, since the caller may
	   change them after the call. */
	c->ptr = config;
	c->config = *config;
	c->inputSize = input_size;
	c->resultSize = result_size;
	rc = dbl.acqConfigRc;
	pthread_mutex_unlock(&dbl.lock);
	notify(VSM_CALL_ACQ_CONFIG);
	return rc;
}

int vsm_set_camera_model(uint8_t model)
{
	int rc;

	pthread_mutex_lock(&dbl.lock);
	record(VSM_CALL_SET_CAMERA_MODEL, model);
	/* Before the first successful init any model is accepted. After that only 0, 1 and 254 pass,
	   unless the test has scripted a failure. */
	rc = dbl.hasProgram && (dbl.cameraModelRc || (model > 1 && model != 254));
	pthread_mutex_unlock(&dbl.lock);
	notify(VSM_CALL_SET_CAMERA_MODEL);
	return rc;
}

void *vsm_init_result_block(void *result_block, size_t result_size, int zero)
{
	IdHeader *idh = result_block;
	void *p = NULL;
	VsmCall *c;

	pthread_mutex_lock(&dbl.lock);
	c = record(VSM_CALL_INIT_RESULT_BLOCK, zero);
	c->ptr = result_block;
	c->resultSize = result_size;
	/* The first size check keeps the subtraction in the second from wrapping. If either fails, or
	   no program is loaded, the block stays untouched and null is returned. */
	if (dbl.hasProgram && result_size >= ID_HEADER_DATA_OFFSET &&
	    dbl.outputLen <= result_size - ID_HEADER_DATA_OFFSET) {
		IdHeader_init(idh);
		p = DataId_write(idh, DATA_ID_RESULTS, ID_HEADER_DATA_OFFSET, dbl.outputLen);
		if (p && zero)
			memset(p, 0, dbl.outputLen);
	}
	pthread_mutex_unlock(&dbl.lock);
	notify(VSM_CALL_INIT_RESULT_BLOCK);
	return p;
}

/* A setter of one special output. */
static int setOutput(VsmCallKind kind, int64_t value, size_t ofs, const void *src,
		     size_t n)
{
	int rc;

	pthread_mutex_lock(&dbl.lock);
	record(kind, value);
	/* Success depends only on a program being loaded. Without bound outputs the value is recorded
	   but written nowhere, and the call still returns 0. */
	rc = !dbl.hasProgram;
	if (dbl.hasProgram && dbl.outputs)
		memcpy(dbl.outputs + ofs, src, n);
	pthread_mutex_unlock(&dbl.lock);
	notify(kind);
	return rc;
}

int vsm_set_nettime(int32_t value)
{
	return setOutput(VSM_CALL_SET_NETTIME, value, VSM_DOUBLE_NETTIME_OFS, &value,
			 sizeof(value));
}

int vsm_set_status(uint16_t value)
{
	return setOutput(VSM_CALL_SET_STATUS, value, VSM_DOUBLE_STATUS_OFS, &value,
			 sizeof(value));
}

int vsm_set_cycletime(uint16_t value)
{
	return setOutput(VSM_CALL_SET_CYCLETIME, value, VSM_DOUBLE_CYCLETIME_OFS, &value,
			 sizeof(value));
}

int vsm_release_outputs(void)
{
	int rc;

	pthread_mutex_lock(&dbl.lock);
	record(VSM_CALL_RELEASE_OUTPUTS, 0);
	rc = !dbl.hasProgram;
	/* Later setter calls can then no longer write into a block the caller may have handed on. */
	dbl.outputs = NULL;
	pthread_mutex_unlock(&dbl.lock);
	notify(VSM_CALL_RELEASE_OUTPUTS);
	return rc;
}
