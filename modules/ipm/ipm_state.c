/*
 * Start-up and exit flags of the manager.
 */
#include <errno.h>
#include <time.h>

#include "ipm_state.h"

/* Publishes the start-up and exit flags to threads that wait on cond and to loops that merely
   poll. The setters store atomically and broadcast under mutexCond, so a waiter cannot miss the
   change between its test and its wait. */
void ipmSetInit(IpmModuleData *d, int value, const char *who)
{
	int locked;

	locked = pthread_mutex_lock(&d->mutexCond) == 0;
	if (!locked)
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "pthread_mutex_lock(mutexCond): %s", who);
	/* The flag is stored even when the lock failed, so start-up is still announced. */
	__atomic_store_n(&d->bInit, value, __ATOMIC_RELEASE);
	pthread_cond_broadcast(&d->cond);
	if (locked && pthread_mutex_unlock(&d->mutexCond) != 0)
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "pthread_mutex_unlock(mutexCond): %s", who);
}

void ipmSetExit(IpmModuleData *d)
{
	int locked;

	locked = pthread_mutex_lock(&d->mutexCond) == 0;
	if (!locked)
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "pthread_mutex_lock(mutexCond): main thread (exit)");
	__atomic_store_n(&d->bExit, 1, __ATOMIC_RELEASE);
	pthread_cond_broadcast(&d->cond);
	if (locked && pthread_mutex_unlock(&d->mutexCond) != 0)
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "pthread_mutex_unlock(mutexCond): main thread (exit)");
}

int ipmExitRequested(const IpmModuleData *d)
{
	return __atomic_load_n(&d->bExit, __ATOMIC_ACQUIRE);
}

void ipmSleepMs(unsigned ms)
{
	struct timespec left = { ms / 1000, (long)(ms % 1000) * 1000000L };

	/* After a signal, nanosleep leaves the remaining time in left, which the next round sleeps. */
	while (nanosleep(&left, &left) != 0 && errno == EINTR)
		;
}
