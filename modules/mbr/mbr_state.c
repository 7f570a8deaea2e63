/*
 * Start-up and exit flags of the broker and the waits on them.
 */
#include <errno.h>
#include <time.h>

#include "mbr_state.h"

/* Creates the locks and the condition variable, so it must succeed before other code here or in
   the broker's threads uses them. Writers pass through setFlag, whose broadcast wakes both
   mbrWaitInit and mbrIdleLoop, as the two sleep on the same cond. mbrRunning and mbrExiting read
   the flags without the mutex, so threads can poll them cheaply. */
int mbrStateInit(MbrModuleData *d)
{
	if (pthread_mutex_init(&d->mutexCond, NULL) ||
	    pthread_cond_init(&d->cond, NULL) ||
	    pthread_mutex_init(&d->hshLock, NULL) ||
	    pthread_rwlock_init(&d->regLock, NULL))
		return 1;
	return 0;
}

int mbrRunning(const MbrModuleData *d)
{
	return __atomic_load_n(&d->bInit, __ATOMIC_ACQUIRE) &&
	       !__atomic_load_n(&d->bExit, __ATOMIC_ACQUIRE);
}

int mbrExiting(const MbrModuleData *d)
{
	return __atomic_load_n(&d->bExit, __ATOMIC_ACQUIRE);
}

static void setFlag(MbrModuleData *d, int *flag, int v, const char *fnc,
		    const char *lockText, const char *unlockText)
{
	if (pthread_mutex_lock(&d->mutexCond) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "%s", lockText);
		return;
	}
	/* The mutex keeps a waiter from missing the change between its test and its wait; the atomic
	   store serves the readers that take no lock. */
	__atomic_store_n(flag, v, __ATOMIC_RELEASE);
	pthread_cond_broadcast(&d->cond);
	if (pthread_mutex_unlock(&d->mutexCond) != 0)
		ipsLogPrint(IPS_LOG_ERROR, fnc, "%s", unlockText);
}

void mbrSetInit(MbrModuleData *d, int on, const char *fnc)
{
	setFlag(d, &d->bInit, on, fnc,
		"pthread_mutex_lock(mutexCond): main thread",
		"pthread_mutex_unlock(mutexCond): main thread");
}

void mbrRequestExit(MbrModuleData *d, const char *fnc)
{
	setFlag(d, &d->bExit, 1, fnc,
		"pthread_mutex_lock(mutexCond): main thread (exit)",
		"pthread_mutex_unlock(mutexCond): main thread (exit)");
}

void mbrWaitInit(MbrModuleData *d)
{
	ipsWaitUntilStatusTrue(&d->bInit, &d->mutexCond, &d->cond);
}

void mbrIdleLoop(MbrModuleData *d)
{
	for (;;) {
		int done;

		if (pthread_mutex_lock(&d->mutexCond) != 0) {
			ipsLogPrint(IPS_LOG_ERROR, "idleLoop",
				    "pthread_mutex_lock(mutexCond): idleLoop");
			/* The pause keeps a lock that fails repeatedly from turning this loop into a busy
			   spin. */
			mbrSleepMs(100);
			continue;
		}
		while (!d->bExit)
			pthread_cond_wait(&d->cond, &d->mutexCond);
		done = d->bExit;
		if (pthread_mutex_unlock(&d->mutexCond) != 0)
			ipsLogPrint(IPS_LOG_ERROR, "idleLoop",
				    "pthread_mutex_unlock(mutexCond): idleLoop");
		if (done)
			return;
	}
}

void mbrSleepMs(unsigned ms)
{
	struct timespec ts = {
		.tv_sec = ms / 1000u,
		.tv_nsec = (long)(ms % 1000u) * 1000000L,
	};

	/* An interrupted nanosleep writes the remaining time back into ts, so the next round sleeps
	   only the rest. */
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
		;
}
