/*
 * One lifecycle for the modules that answer MSC requests on a receive thread
 * and idle on the main thread. The function names in the log lines are the
 * steps' own (moduleInit, rxMqReceiveThread, idleLoop, moduleExit).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ips_drv.h"
#include "ips_log.h"
#include "ips_module_life.h"
#include "ips_msg.h"
#include "ips_reg.h"

/* How long the receive thread gets to read its PROCESS_EXIT before the queue goes. */
#define LIFE_EXIT_GRACE_US	(100 * 1000)

/* Runs a module from command line to exit. ipsModuleMain calls moduleInit, reports readiness,
   idles on the main thread and ends in moduleExit, while rxMqReceiveThread serves the module's
   queue. The two threads meet through the bInit and bExit flags, which raiseFlag sets under one
   mutex and condition: bInit lets the receive thread start, bExit ends its loop and wakes
   idleLoop. A failed start step is logged and terminates the process. */
static void startFailed(const char *line)
{
	ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "%s", line);
	ipsPrintErrorAndExit("moduleInit");
}

/* Sets *flag under the condition mutex and wakes every waiter. */
static int raiseFlag(const IpsModuleState *st, int *flag, const char *fnc,
		     const char *lockLine, const char *unlockLine)
{
	if (pthread_mutex_lock(st->mutexCond)) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "%s", lockLine);
		return -1;
	}
	*flag = 1;
	/* The flag changes while the mutex is held, so a waiter such as idleLoop cannot test it, find
	   0 and then miss this broadcast. */
	pthread_cond_broadcast(st->cond);
	if (pthread_mutex_unlock(st->mutexCond)) {
		/* The flag is already set and broadcast here, so -1 does not mean that nothing happened. */
		ipsLogPrint(IPS_LOG_ERROR, fnc, "%s", unlockLine);
		return -1;
	}
	return 0;
}

static void *rxMqReceiveThread(void *arg)
{
	const IpsModuleLife *life = arg;
	const IpsModuleState *st = &life->st;
	size_t len;
	IpsMsg msg;

	/* The thread is created before registration and the afterRegister hook; waiting for bInit
	   keeps it from serving requests until both are done. */
	ipsWaitUntilStatusTrue(st->bInit, st->mutexCond, st->cond);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");
	do {
		if (ipsMsgRxBlocking(*st->rxMq, &msg, &len)) {
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid IPS MSG Received");
			/* In a do-while loop, continue jumps to the condition, so bExit is still tested after
			   a rejected message. */
			continue;
		}
		if (msg.hdr.txMid > IPS_MID_MAX) {
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid IPSM ID:%d", msg.hdr.txMid);
			continue;
		}
		switch (msg.hdr.eType) {
		case IPS_EVENT_TYPE_MSC_RX_DATA:
			ipsMscServeRequest(&msg, st->mscDir, st->mscObj);
			break;
		case IPS_EVENT_TYPE_PROCESS_EXIT:
			ipsLogPrint(IPS_LOG_INFO, __func__, "IPS_EVENT_TYPE_PROCESS_EXIT mid:%d",
				    msg.hdr.txMid);
			/* Raising bExit wakes the main thread and also ends this loop, which tests the same
			   flag before it would read again. */
			raiseFlag(st, st->bExit, __func__,
				  "pthread_mutex_lock(mutexCond): main thread (exit)",
				  "pthread_mutex_unlock(mutexCond): main thread (exit)");
			break;
		default:
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid event type: %d",
				    msg.hdr.eType);
			break;
		}
	} while (!*st->bExit);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "exit");
	return NULL;
}

/* The hooks return NULL on success or the log line of their failure, which then ends the process. */
static void checkStep(const char *failedLine)
{
	if (failedLine)
		startFailed(failedLine);
}

static void moduleInit(const IpsModuleLife *life, unsigned level)
{
	const IpsModuleState *st = &life->st;
	char line[96];

	/* Reset and ipsLibConfigure come before all else: configuring clears the whole library record
	   and sets the log level, so a later call would wipe what ipsLibInit stores. */
	life->reset(level);
	if (ipsLibConfigure(level, life->cfg))
		startFailed(life->configureFailLine);

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "creating message queue %s", life->rxMqName);
	if (ipsMqCreate(life->rxMqName, IPS_MQ_DEPTH_MODULE, O_RDONLY, st->rxMq)) {
		snprintf(line, sizeof(line), "mq_open(%s) : %s", life->rxMqName, strerror(errno));
		startFailed(line);
	}
	if (ipsLibMqPerms(life->rxMqName, *st->rxMq)) {
		snprintf(line, sizeof(line), "mq_perms(%s)", life->rxMqName);
		startFailed(line);
	}

	pthread_mutex_init(st->mutexCond, NULL);
	pthread_cond_init(st->cond, NULL);
	if (ipsLibInit())
		startFailed(life->initFailLine);
	/* ipsMqCreate keeps an existing queue whose attributes match, along with its messages. They
	   are discarded before registration, so nothing sent in response to it is lost here. */
	ipsMsgRxFlush(*st->rxMq);

	if (ipsGetComDir(IPS_COM_CHAN_IMG, st->imgDir))
		startFailed("Read shared IMG COM Buffer");
	if (ipsGetComDir(IPS_COM_CHAN_MSC, st->mscDir))
		startFailed("Read shared MSC COM Buffer");
	if (life->initObjects(st->mscObj))
		startFailed("initMscObjects");
	if (life->beforeThreads)
		checkStep(life->beforeThreads());

	/* the lifecycle is static data of the module's main; the thread may keep it */
	if (pthread_create(st->rxThread, NULL, rxMqReceiveThread, (void *)life))
		startFailed("pthread_create rxMqReceiveThreadHnd");
	pthread_setname_np(*st->rxThread, life->rxThreadName);
	if (ipsModuleRegister(life->cfg.moduleId, life->rxMqName)) {
		snprintf(line, sizeof(line), "ipsModuleRegister(%s)", life->rxMqName);
		startFailed(line);
	}
	if (life->afterRegister)
		checkStep(life->afterRegister());

	/* Last step of the start: it releases the receive thread, which then works through whatever
	   has queued up since registration. */
	if (raiseFlag(st, st->bInit, __func__, "pthread_mutex_lock(mutexCond): main thread",
		      "pthread_mutex_unlock(mutexCond): main thread"))
		ipsPrintErrorAndExit("moduleInit");
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "OK");
}

static void idleLoop(const IpsModuleState *st)
{
	if (pthread_mutex_lock(st->mutexCond))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "pthread_mutex_lock(mutexCond): idleLoop");
	/* The loop guards against spurious wake-ups, and if bExit was raised before this point it
	   skips the wait altogether. */
	while (!*st->bExit)
		pthread_cond_wait(st->cond, st->mutexCond);
	if (pthread_mutex_unlock(st->mutexCond))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "pthread_mutex_unlock(mutexCond): idleLoop");
}

/* With exitFailureFatal set, the process ends here with status 1 and the remaining exit steps are
   skipped; otherwise moduleExit carries on. */
static void exitStepFailed(const IpsModuleLife *life, const char *step)
{
	ipsLogPrint(IPS_LOG_ERROR, "moduleExit", "%s", step);
	if (life->exitFailureFatal)
		ipsPrintErrorAndExit(step);
}

static int moduleExit(const IpsModuleLife *life)
{
	const IpsModuleState *st = &life->st;

	*st->bInit = 0;
	if (ipsModuleUnregister(life->cfg.moduleId))
		exitStepFailed(life, "ipsModuleUnregister");
	/* Needed when a module's own idle hook returned while the receive thread still blocks on the
	   queue. It opens the queue by name, so it must run before mq_unlink. */
	ipsGenExitMsg(life->rxMqName);
	usleep(LIFE_EXIT_GRACE_US);
	mq_close(*st->rxMq);
	mq_unlink(life->rxMqName);
	if (ipsLibExit())
		exitStepFailed(life, "IPSM exit");
	else
		ipsLogPrint(IPS_LOG_INFO, "moduleExit", "IPSM exit successfully");
	if (life->release)
		life->release();
	printf("IPS Module %s[%d] exit\n", life->cfg.name, life->cfg.moduleId);
	fflush(stdout);
	return 0;
}

int ipsModuleMain(const IpsModuleLife *life, int argc, char **argv)
{
	unsigned level = 0;

	/* The parser gets argc by address; anything left beyond the program name is refused. */
	if (ipsParseCmdLine(&argc, argv, &level) || argc != 1)
		ipsPrintErrorAndExit("Invalid command line argument");
	printf("IPS Module %s[%d] Logging Level: %u\n", life->cfg.name, life->cfg.moduleId, level);
	fflush(stdout);

	moduleInit(life, level);

	printf("IPS Module %s[%d] Version: %s OP\n", life->cfg.name, life->cfg.moduleId,
	       life->version);
	fflush(stdout);
	ipsLogPrint(IPS_LOG_NOTICE, "main", "IPSM[%d] Version:%s started successfully",
		    life->cfg.moduleId, life->version);
	/* Only a negative result is fatal; 0 is accepted. */
	if (life->notifyReady() < 0)
		ipsPrintErrorAndExit("sd_notify");

	/* A module's own idle hook replaces the wait for bExit, and its return starts the exit. */
	if (life->idle)
		life->idle();
	else
		idleLoop(&life->st);
	return moduleExit(life);
}
