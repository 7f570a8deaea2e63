/*
 * The life of a module that answers MSC requests on one receive thread and
 * idles on its main thread (the system and jobs modules): start-up against the
 * driver and the broker, readiness, the idle loop and exit, written once.
 *
 * Error policy: every failing start step logs its line at level 1 and ends
 * the process naming "moduleInit" (a module's own steps may end it with their
 * own name). Failures in the receive thread and the idle wait are logged and
 * the module goes on. A failing exit step is logged and the exit goes on, so
 * the queue is still removed; a module whose exit must not pass over a failure
 * sets exitFailureFatal and is ended naming the step instead.
 */
#ifndef IPS_MODULE_LIFE_H
#define IPS_MODULE_LIFE_H

#include <mqueue.h>
#include <pthread.h>

#include "ips_lib.h"
#include "ips_msc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The parts of a module's own record the lifecycle runs on. */
typedef struct IpsModuleState {
	IPS_COM_DIR *imgDir;		/* [2] */
	IPS_COM_DIR *mscDir;		/* [2] */
	MscObjDesc *mscObj;		/* [IPS_MSC_OBJ_COUNT] */
	mqd_t *rxMq;
	pthread_t *rxThread;
	int *bInit;
	int *bExit;
	pthread_mutex_t *mutexCond;	/* guards bInit and bExit */
	pthread_cond_t *cond;
} IpsModuleState;

typedef struct IpsModuleLife {
	IpsModuleCfg cfg;		/* name and id */
	const char *version;		/* printed and logged at start */
	const char *rxMqName;
	const char *rxThreadName;
	/* this module's lines for the two library start steps */
	const char *configureFailLine;
	const char *initFailLine;
	int exitFailureFatal;
	IpsModuleState st;

	/* zeroes the module's record for the given log level */
	void (*reset)(unsigned level);
	/* fills and checks the object table; nonzero fails the start */
	int (*initObjects)(MscObjDesc table[IPS_MSC_OBJ_COUNT]);
	/* the module's own steps before its receive thread starts, and after it
	 * registered; each gives NULL or the line of the step that failed */
	const char *(*beforeThreads)(void);
	const char *(*afterRegister)(void);
	/* runs the main thread until bExit; NULL waits for bExit */
	void (*idle)(void);
	/* frees what the module's start took, last step of the exit */
	void (*release)(void);
	/* tells the service manager the module is ready; negative on failure */
	int (*notifyReady)(void);
} IpsModuleLife;

/*
 * Parses the command line, starts the module, reports it ready, runs the idle
 * loop and exits. Gives the process's exit status; ends the process itself on
 * a fatal failure.
 */
int ipsModuleMain(const IpsModuleLife *life, int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif /* IPS_MODULE_LIFE_H */
