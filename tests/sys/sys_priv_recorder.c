/* Recorder of the privileged calls for the system module's tests. */
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include "sys_priv.h"
#include "sys_priv_recorder.h"

/* Replaces the privileged calls with versions that note their arguments in one record shared by
   the process and return the outcome chosen in its fields. The calls take recordLock around each
   access, while sysPrivRecord() hands out the bare pointer, so tests set fields before starting a
   request and read results through sysPrivSnapshot(). */
static SysPrivRecord record;
static pthread_mutex_t recordLock = PTHREAD_MUTEX_INITIALIZER;

SysPrivRecord *sysPrivRecord(void)
{
	return &record;
}

SysPrivRecord sysPrivSnapshot(void)
{
	SysPrivRecord copy;

	pthread_mutex_lock(&recordLock);
	copy = record;
	pthread_mutex_unlock(&recordLock);
	return copy;
}

int sysPrivMayReboot(void)
{
	int forbidden;

	pthread_mutex_lock(&recordLock);
	forbidden = record.rebootForbidden;
	pthread_mutex_unlock(&recordLock);
	return !forbidden;
}

int sysPrivReboot(int cmd)
{
	struct timespec now;
	void (*hook)(void);

	/* Taken before the hook runs, so the hook's own duration does not count towards the restart
	   time. */
	clock_gettime(CLOCK_MONOTONIC, &now);
	pthread_mutex_lock(&recordLock);
	hook = record.atReboot;
	pthread_mutex_unlock(&recordLock);
	/* The hook runs with the lock released, so it may take a snapshot itself. It finishes before
	   rebootCalls rises, so a test that waits for the count finds the hook's results complete. */
	if (hook)
		hook();
	pthread_mutex_lock(&recordLock);
	record.rebootCalls++;
	record.rebootCmd = cmd;
	record.rebootAt = now;
	pthread_mutex_unlock(&recordLock);
	errno = EPERM;	/* as if the restart had been refused */
	return -1;
}

/* Counts a clock call, keeps its argument and fails when the test asked so. */
static int recordClockCall(int *calls, void *arg, const void *val, size_t n, const int *failErrno)
{
	int fail;

	pthread_mutex_lock(&recordLock);
	(*calls)++;
	memcpy(arg, val, n);
	fail = *failErrno;
	pthread_mutex_unlock(&recordLock);
	if (fail) {
		errno = fail;
		return -1;
	}
	return 0;
}

int sysPrivSetRealtime(const struct timespec *ts)
{
	return recordClockCall(&record.setCalls, &record.setTs, ts, sizeof(*ts),
			       &record.failSetErrno);
}

int sysPrivAdjtime(const struct timeval *delta)
{
	return recordClockCall(&record.adjCalls, &record.adjDelta, delta, sizeof(*delta),
			       &record.failAdjErrno);
}
