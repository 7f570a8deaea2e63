/*
 * Start-up and exit flags of the manager: set under mutexCond and announced
 * with a broadcast, read by the loops after every message.
 */
#ifndef IPM_STATE_H
#define IPM_STATE_H

#include "ipm_data.h"

/* Sets bInit to value; fnc names the caller in the lock failure messages. */
void ipmSetInit(IpmModuleData *d, int value, const char *who);

/* Sets bExit and wakes the idle loop (PROCESS_EXIT on either queue). */
void ipmSetExit(IpmModuleData *d);

/* Nonzero once bExit is set; no lock, one atomic load. */
int ipmExitRequested(const IpmModuleData *d);

/* Sleeps ms milliseconds, resuming after signals. */
void ipmSleepMs(unsigned ms);

#endif /* IPM_STATE_H */
