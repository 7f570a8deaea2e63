/*
 * Test implementation of the system module's privileged calls: records every
 * call and fails on demand, so tests never restart the host or move its clock.
 */
#ifndef SYS_PRIV_RECORDER_H
#define SYS_PRIV_RECORDER_H

#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SysPrivRecord {
	int rebootCalls;
	int rebootCmd;
	struct timespec rebootAt;	/* CLOCK_MONOTONIC of the last restart call */
	/* nonzero: called at a restart call before it is recorded, to look at
	 * what the module has done by then */
	void (*atReboot)(void);
	int setCalls;
	struct timespec setTs;
	int adjCalls;
	struct timeval adjDelta;
	int failSetErrno;	/* nonzero: clock_settime fails with it */
	int failAdjErrno;	/* nonzero: adjtime fails with it */
	int rebootForbidden;	/* nonzero: the process may not restart the system */
} SysPrivRecord;

/* The record; tests zero it before use. Calls may come from any thread. */
SysPrivRecord *sysPrivRecord(void);
/* Copy of the record taken under its lock. */
SysPrivRecord sysPrivSnapshot(void);

#ifdef __cplusplus
}
#endif

#endif
