/*
 * The broker's start-up and exit flags: bInit and bExit change under
 * mutexCond with a broadcast of cond; the threads test them with atomic
 * loads between messages.
 */
#ifndef MBR_STATE_H
#define MBR_STATE_H

#include "mbr_data.h"

/* Initialises mutexCond, cond and the broker's other locks; 0 or 1. */
int mbrStateInit(MbrModuleData *d);

/* bInit set and bExit clear. */
int mbrRunning(const MbrModuleData *d);
int mbrExiting(const MbrModuleData *d);

/* Sets bInit to on and broadcasts; fnc names the caller in failure lines. */
void mbrSetInit(MbrModuleData *d, int on, const char *what);

/* Sets bExit and broadcasts (failures logged under fnc). */
void mbrRequestExit(MbrModuleData *d, const char *fnc);

/* Waits until bInit is set (the receive threads' start). */
void mbrWaitInit(MbrModuleData *d);

/* Waits until bExit is set (the main thread's idle loop). */
void mbrIdleLoop(MbrModuleData *d);

/* Sleeps ms milliseconds, resuming after signals. */
void mbrSleepMs(unsigned ms);

#endif /* MBR_STATE_H */
