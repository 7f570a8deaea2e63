/*
 * Start and stop of the manager: moduleInit in the order the rest of the
 * system relies on (queues, library, channels, objects, threads, stored
 * settings, INIT_VSM, bInit), the idle loop and moduleExit. The steps after
 * the library's start-up are separate so tests can run them over memory.
 */
#ifndef IPM_STARTUP_H
#define IPM_STARTUP_H

#include "ipm_data.h"

/* Zeroes the record and sets its defaults (paths, TIMEOUT, no queues). */
void ipmDefaults(IpmModuleData *d, unsigned logLevel);

/* Creates /RXMQ_IPM (128 x 128 bytes). 0, or 1 logged. */
int ipmOpenRxQueue(IpmModuleData *d);

/*
 * After the library's start-up: channel copies and handshake registers,
 * object table, image mutex, /IPPMQ_IPM and /IPEMQ_IPM, mutexCond. 0 or 1.
 */
int ipmSetupModule(IpmModuleData *d);

/* Starts "IPM: IMG" and "IPM: RXMQ"; both wait for bInit. 0 or 1. */
int ipmStartThreads(IpmModuleData *d);

/* Re-reads the stored settings; 1 when a file could not be examined. */
int ipmRereadSettings(IpmModuleData *d);

/* Queues INIT_VSM to the own receive queue (blocking send). 0 or 1. */
int ipmQueueInitVsm(IpmModuleData *d);

/* The whole start step; 0, or 1 with the reason logged. */
int moduleInit(IpmModuleData *d, unsigned logLevel);

/* Sleeps until bExit is set. */
void idleLoop(IpmModuleData *d);

/* Stop step: unregisters, stops the threads, removes /RXMQ_IPM. */
int moduleExit(IpmModuleData *d);

#endif /* IPM_STARTUP_H */
