/*
 * Stand-in for a module program in end-to-end tests: starts like a module
 * (own receive queue, library start-up, registration, readiness), answers
 * MSC requests for an echo object (125), and on lines from standard input
 * reports to the broker:
 *   ewm REG BIT STATUS   set or clear an EWM bit
 *   log SEV DOMAIN SUB CODE   submit a fieldbus log entry
 *   register | unregister
 *   exitall              PROCESS_EXIT_ALL to the broker
 * It ends like a module when its receive thread reads PROCESS_EXIT.
 *
 * Usage: e2e_stand_in_module NAME ID [LEVEL]
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <systemd/sd-daemon.h>

#include "ips_lib.h"
#include "ips_msc.h"

/*
 * Queue memory is counted per user across all IPC namespaces (the host
 * allows 800 KB and no raise): a stand-in's queue is kept small.
 */
#define STAND_IN_MQ_DEPTH	16

static struct {
	MscObjDesc objTab[IPS_MSC_OBJ_COUNT];
	IPS_COM_DIR mscDir[2];
	IpsModuleCfg cfg;
	char qName[16];
	mqd_t rxMq;
	pthread_mutex_t mutexCond;
	pthread_cond_t cond;
	int bInit, bExit;
} mod = {
	.mutexCond = PTHREAD_MUTEX_INITIALIZER,
	.cond = PTHREAD_COND_INITIALIZER,
};

static void echoExe(MscReqCtx *ctx)
{
	if (ctx->hdr.PLL > ipsMscTxPayloadMax(ctx)) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	ipsStreamPutBytes(&ctx->tx, ctx->rx.buf, ctx->hdr.PLL);
}

static void setExit(void)
{
	pthread_mutex_lock(&mod.mutexCond);
	mod.bExit = 1;
	pthread_cond_broadcast(&mod.cond);
	pthread_mutex_unlock(&mod.mutexCond);
}

static int exiting(void)
{
	int e;

	pthread_mutex_lock(&mod.mutexCond);
	e = mod.bExit;
	pthread_mutex_unlock(&mod.mutexCond);
	return e;
}

static void *rxThread(void *arg)
{
	char tname[16];
	IpsMsg msg;
	size_t len;

	(void)arg;
	snprintf(tname, sizeof(tname), "%.9s: RXMQ", mod.cfg.name);
	pthread_setname_np(pthread_self(), tname);
	ipsWaitUntilStatusTrue(&mod.bInit, &mod.mutexCond, &mod.cond);
	ipsLogPrint(IPS_LOG_INFO, "rxMqThread", "start");
	for (;;) {
		if (ipsMsgRxBlocking(mod.rxMq, &msg, &len))
			continue;
		if (msg.hdr.eType == IPS_EVENT_TYPE_MSC_RX_DATA)
			ipsMscServeRequest(&msg, mod.mscDir, mod.objTab);
		else if (msg.hdr.eType == IPS_EVENT_TYPE_PROCESS_EXIT)
			break;
		else
			ipsLogPrint(IPS_LOG_ERROR, "rxMqThread", "Invalid event type: %d",
				    msg.hdr.eType);
	}
	ipsLogPrint(IPS_LOG_INFO, "rxMqThread", "exit");
	setExit();
	return NULL;
}

static void sendExitAll(void)
{
	IpsMsg msg;

	memset(&msg, 0, sizeof(msg));
	msg.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT_ALL;
	msg.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.hdr.txMid = mod.cfg.moduleId;
	ipsMsgSend(ipsGetMbrRxMq(), &msg, IPS_MSG_HDR_LEN, IPS_MSG_TMO_ANSWER_MS,
		   "exitall");
}

static void command(char *line)
{
	unsigned a, b, c, e;
	int s;

	if (sscanf(line, "ewm %u %u %d", &a, &b, &s) == 3)
		ipsEwmRegisterSet(a, b, s);
	else if (sscanf(line, "log %u %u %u %u", &a, &b, &c, &e) == 4)
		ipsPlkLog(a, b, (uint8_t)c, (uint16_t)e, 0, 0);
	else if (strncmp(line, "unregister", 10) == 0)
		ipsModuleUnregister(mod.cfg.moduleId);
	else if (strncmp(line, "register", 8) == 0)
		ipsModuleRegister(mod.cfg.moduleId, mod.qName);
	else if (strncmp(line, "exitall", 7) == 0)
		sendExitAll();
	else
		return;
	printf("done: %s", line);
	fflush(stdout);
}

/* Reads commands until the receive thread saw PROCESS_EXIT. */
static void idleLoop(void)
{
	char line[256];
	size_t have = 0;
	int eof = 0;

	while (!exiting()) {
		struct pollfd p = { 0, POLLIN, 0 };
		ssize_t n;
		char *nl;

		if (eof || poll(&p, 1, 20) <= 0) {
			if (eof)
				usleep(20000);
			continue;
		}
		n = read(0, line + have, sizeof(line) - 1 - have);
		if (n <= 0) {
			eof = 1;
			continue;
		}
		have += (size_t)n;
		line[have] = '\0';
		while ((nl = strchr(line, '\n')) != NULL) {
			size_t used = (size_t)(nl - line) + 1;
			char cmd[256];

			memcpy(cmd, line, used);
			cmd[used] = '\0';
			command(cmd);
			memmove(line, line + used, have - used + 1);
			have -= used;
		}
		if (have == sizeof(line) - 1)
			have = 0;	/* overlong line: drop it */
	}
}

int main(int argc, char **argv)
{
	unsigned level = IPS_LOG_INFO;
	pthread_t rx;
	MscObjDesc *echo;

	if (argc < 3) {
		fprintf(stderr, "usage: %s NAME ID [LEVEL]\n", argv[0]);
		return 2;
	}
	if (argc > 3)
		level = (unsigned)atoi(argv[3]);
	snprintf(mod.cfg.name, sizeof(mod.cfg.name), "%s", argv[1]);
	mod.cfg.moduleId = (uint8_t)atoi(argv[2]);
	snprintf(mod.qName, sizeof(mod.qName), "/RXMQ_%s", argv[1]);

	if (ipsLibConfigure(level, mod.cfg))
		ipsPrintErrorAndExit("moduleInit");
	if (ipsMqCreate(mod.qName, STAND_IN_MQ_DEPTH, O_RDONLY, &mod.rxMq) ||
	    ipsLibMqPerms(mod.qName, mod.rxMq))
		ipsPrintErrorAndExit("moduleInit");
	if (ipsLibInit())
		ipsPrintErrorAndExit("moduleInit");
	ipsMsgRxFlush(mod.rxMq);
	ipsGetComDir(IPS_COM_CHAN_MSC, mod.mscDir);

	echo = &mod.objTab[125];
	strcpy(echo->name, "Echo Test Object");
	echo->OID = 125;
	echo->objPerm = 0xE000;	/* functions 13, 14, 15 */
	echo->objInit = 1;
	echo->pExeFnc = echoExe;
	if (ipsMscObjDescCheck(echo))
		ipsPrintErrorAndExit("initMscObjects");

	if (pthread_create(&rx, NULL, rxThread, NULL) != 0)
		ipsPrintErrorAndExit("pthread_create");
	if (ipsModuleRegister(mod.cfg.moduleId, mod.qName))
		ipsPrintErrorAndExit("ipsModuleRegister");
	pthread_mutex_lock(&mod.mutexCond);
	mod.bInit = 1;
	pthread_cond_broadcast(&mod.cond);
	pthread_mutex_unlock(&mod.mutexCond);
	sd_notify(0, "READY=1");

	idleLoop();

	ipsModuleUnregister(mod.cfg.moduleId);
	usleep(100000);
	mq_close(mod.rxMq);
	mq_unlink(mod.qName);
	ipsLogPrint(IPS_LOG_INFO, "main", "IPSM exit successfully");
	ipsLibExit();
	printf("IPS Module %s[%d] exit\n", mod.cfg.name, mod.cfg.moduleId);
	return 0;
}
