/*
 * zoq_ipsm_sys: the system module (IPS module "SYS", id 1). Start-up, the
 * idle main thread, the receive thread that answers MSC requests, and exit.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "ips_lib.h"
#include "ips_msc.h"
#include "sys_data.h"
#include "sys_objects.h"

#define SYS_MODULE_ID	IPS_MID_SYS
#define SYS_RX_MQ	IPS_MQ_NAME_RX_SYS

static void fatal(const char *line)
{
	ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "%s", line);
	ipsPrintErrorAndExit("moduleInit");
}

static void setFlag(SysModuleData *sys, int *flag, const char *lockErr, const char *unlockErr,
		    int isFatal)
{
	if (pthread_mutex_lock(&sys->mutexCond)) {
		if (isFatal)
			fatal(lockErr);
		ipsLogPrint(IPS_LOG_ERROR, __func__, "%s", lockErr);
		return;
	}
	*flag = 1;
	pthread_cond_broadcast(&sys->cond);
	if (pthread_mutex_unlock(&sys->mutexCond)) {
		if (isFatal)
			fatal(unlockErr);
		ipsLogPrint(IPS_LOG_ERROR, __func__, "%s", unlockErr);
	}
}

static void *rxMqReceiveThread(void *arg)
{
	SysModuleData *sys = arg;
	size_t len;
	IpsMsg msg;

	ipsWaitUntilStatusTrue(&sys->bInit, &sys->mutexCond, &sys->cond);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");
	do {
		if (ipsMsgRxBlocking(sys->rxMq, &msg, &len)) {
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid IPS MSG Received");
			continue;
		}
		if (msg.hdr.txMid > IPS_MID_MAX) {
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid IPSM ID:%d", msg.hdr.txMid);
			continue;
		}
		switch (msg.hdr.eType) {
		case IPS_EVENT_TYPE_MSC_RX_DATA:
			ipsMscServeRequest(&msg, sys->mscDir, sys->mscObj);
			break;
		case IPS_EVENT_TYPE_PROCESS_EXIT:
			ipsLogPrint(IPS_LOG_INFO, __func__, "IPS_EVENT_TYPE_PROCESS_EXIT mid:%d",
				    msg.hdr.txMid);
			setFlag(sys, &sys->bExit, "pthread_mutex_lock(mutexCond): main thread (exit)",
				"pthread_mutex_unlock(mutexCond): main thread (exit)", 0);
			break;
		default:
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid event type: %d",
				    msg.hdr.eType);
			break;
		}
	} while (!sys->bExit);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "exit");
	return NULL;
}

static void moduleInit(SysModuleData *sys, unsigned level)
{
	IpsModuleCfg cfg = { .name = SYS_MODULE_NAME, .moduleId = SYS_MODULE_ID };
	char line[96];

	sysDataReset(level);
	if (ipsLibConfigure(level, cfg))
		fatal("ipsLibConfigure");

	if (ipsMqCreate(SYS_RX_MQ, IPS_MQ_DEPTH_MODULE, O_RDONLY, &sys->rxMq)) {
		snprintf(line, sizeof(line), "mq_open(%s)", SYS_RX_MQ);
		fatal(line);
	}
	if (ipsLibMqPerms(SYS_RX_MQ, sys->rxMq)) {
		snprintf(line, sizeof(line), "mq_perms(%s)", SYS_RX_MQ);
		fatal(line);
	}

	pthread_mutex_init(&sys->mutexCond, NULL);
	pthread_cond_init(&sys->cond, NULL);
	if (ipsLibInit())
		fatal("ipsLibInit");
	ipsMsgRxFlush(sys->rxMq);

	if (ipsGetComDir(IPS_COM_CHAN_IMG, sys->imgDir))
		fatal("Read shared IMG COM Buffer");
	if (ipsGetComDir(IPS_COM_CHAN_MSC, sys->mscDir))
		fatal("Read shared MSC COM Buffer");
	if (initMscObjects(sys->mscObj))
		fatal("initMscObjects");
	if (read_and_store_linux_version())
		fatal("read_and_store_linux_version");

	if (pthread_create(&sys->rxMqReceiveThreadHnd, NULL, rxMqReceiveThread, sys))
		fatal("pthread_create rxMqReceiveThreadHnd");
	pthread_setname_np(sys->rxMqReceiveThreadHnd, "SYS: RXMQ");
	if (ipsModuleRegister(SYS_MODULE_ID, SYS_RX_MQ)) {
		snprintf(line, sizeof(line), "ipsModuleRegister(%s)", SYS_RX_MQ);
		fatal(line);
	}

	sys->cpuCount = (unsigned)get_nprocs();
	if (!sys->cpuCount)
		fatal("Invalid number of CPU cores (0)");

	setFlag(sys, &sys->bInit, "pthread_mutex_lock(mutexCond): main thread",
		"pthread_mutex_unlock(mutexCond): main thread", 1);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "OK");
}

static void idleLoop(SysModuleData *sys)
{
	if (pthread_mutex_lock(&sys->mutexCond))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "pthread_mutex_lock(mutexCond): idleLoop");
	while (!sys->bExit)
		pthread_cond_wait(&sys->cond, &sys->mutexCond);
	if (pthread_mutex_unlock(&sys->mutexCond))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "pthread_mutex_unlock(mutexCond): idleLoop");
}

static int moduleExit(SysModuleData *sys)
{
	sys->bInit = 0;
	if (ipsModuleUnregister(SYS_MODULE_ID))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "ipsModuleUnregister");
	ipsGenExitMsg(SYS_RX_MQ);
	usleep(100 * 1000);
	mq_close(sys->rxMq);
	mq_unlink(SYS_RX_MQ);
	if (ipsLibExit())
		ipsLogPrint(IPS_LOG_ERROR, __func__, "IPSM exit");
	else
		ipsLogPrint(IPS_LOG_INFO, __func__, "IPSM exit successfully");
	semver_free(&sys->linuxVersion);
	printf("IPS Module %s[%d] exit\n", SYS_MODULE_NAME, SYS_MODULE_ID);
	fflush(stdout);
	return 0;
}

int main(int argc, char **argv)
{
	SysModuleData *sys = sysData();
	unsigned level = 0;

	if (ipsParseCmdLine(&argc, argv, &level) || argc != 1)
		ipsPrintErrorAndExit("Invalid command line argument");
	printf("IPS Module %s[%d] Logging Level: %d\n", SYS_MODULE_NAME, SYS_MODULE_ID, level);
	fflush(stdout);

	moduleInit(sys, level);

	printf("IPS Module %s[%d] Version: %s OP\n", SYS_MODULE_NAME, SYS_MODULE_ID,
	       SYS_MODULE_VERSION);
	fflush(stdout);
	ipsLogPrint(IPS_LOG_NOTICE, __func__, "IPSM[%d] Version:%s started successfully",
		    SYS_MODULE_ID, SYS_MODULE_VERSION);
	if (sd_notify(0, "READY=1") < 0)
		ipsPrintErrorAndExit("sd_notify");

	idleLoop(sys);
	return moduleExit(sys);
}
