/*
 * Module start-up and exit.
 */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "buf_shuffle.h"
#include "http_server.h"
#include "jpeg_encode.h"
#include "kept_state.h"
#include "leftover_images.h"
#include "module.h"
#include "rx_thread.h"

#define EXIT_SETTLE_MS		100
#define RX_THREAD_JOIN_MS	1000

static int fail(const char *fmt, const char *arg)
{
	ipsLogPrint(IPS_LOG_ERROR, "moduleInit", fmt, arg);
	return 1;
}

static void onSigpipe(int sig)
{
	(void)sig;	/* a client that left early: the write fails instead */
}

static void installSigpipeHandler(void)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = onSigpipe;
	sigemptyset(&sa.sa_mask);
#ifdef SA_INTERRUPT
	sa.sa_flags = SA_INTERRUPT;
#endif
	if (sigaction(SIGPIPE, &sa, NULL) != 0) {
		perror("installing SIGPIPE handler");
		exit(1);
	}
}

/* Steps before the library is started against the driver. */
static int initLocal(HttpdbModuleData *d, unsigned level)
{
	IpsModuleCfg cfg = { HTTPDB_MODULE_NAME, IPS_MID_HTTPDB };

	memset(d, 0, sizeof(*d));
	d->logLevel = level;
	d->rxMq = (mqd_t)-1;
	d->ctrl_pipe[0] = d->ctrl_pipe[1] = -1;
	if (ipsLibConfigure(level, cfg))
		return 1;
	if (ipsMqCreate(IPS_MQ_NAME_RX_HTTPDB, IPS_MQ_DEPTH_HTTPDB, O_RDONLY, &d->rxMq))
		return fail("mq_open(%s)", IPS_MQ_NAME_RX_HTTPDB);
	if (ipsLibMqPerms(IPS_MQ_NAME_RX_HTTPDB, d->rxMq))
		return fail("mq_perms(%s)", IPS_MQ_NAME_RX_HTTPDB);
	if (pthread_mutex_init(&d->mutexCond, NULL) ||
	    pthread_cond_init(&d->cond, NULL) ||
	    pthread_mutex_init(&d->bufShuf.mutexBufShuf, NULL))
		return fail("%s", "mutex init");
	return 0;
}

int moduleInit(HttpdbModuleData *d, unsigned level, int (*libInit)(void))
{
	HttpdbLastRun last;
	int code;

	if (initLocal(d, level))
		return 1;
	if (libInit())
		return 1;
	if (ipsGetComDir(IPS_COM_CHAN_IMG, d->imgDir))
		return fail("%s", "Read shared IMG COM Buffer");
	if (ipsGetComDir(IPS_COM_CHAN_MSC, d->mscDir))
		return fail("%s", "Read shared MSC COM Buffer");
	/* drains the receive queue, taking what an earlier run held */
	last = httpdbKeptOpen(d);
	httpdbTakeBackLeftovers(d);
	if (pipe2(d->ctrl_pipe, O_CLOEXEC))
		return fail("pipe(2) error %s", strerror(errno));
	if (pthread_create(&d->rxMqReceiveThreadHnd, NULL, rxMqReceiveThread, d))
		return fail("%s", "pthread_create rxMqReceiveThreadHnd");
	d->rxThreadStarted = 1;
	if (httpStart(d, HTTPDB_PORT)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "launch httpdb on port %d failed!\n",
			    HTTPDB_PORT);
		return 1;
	}
	installSigpipeHandler();
	code = httpdbJpegOpen(d);
	if (code != IMX_VPU_ENC_RETURN_CODE_OK) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "Opening JPEG Encoder failed with code %d!", code);
		return 1;
	}
	pthread_setname_np(pthread_self(), "HTTPDB: HTTPD");
	/* a run that was killed (or may have been) is still registered, and
	 * the broker would refuse this registration and keep the old queue;
	 * a server that still runs keeps its own */
	if ((last == HTTPDB_LAST_RUN_DIED || last == HTTPDB_LAST_RUN_UNKNOWN) &&
	    ipsModuleUnregister(IPS_MID_HTTPDB))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "ipsModuleUnregister");
	if (ipsModuleRegister(IPS_MID_HTTPDB, IPS_MQ_NAME_RX_HTTPDB))
		return fail("ipsModuleRegister(%s)", IPS_MQ_NAME_RX_HTTPDB);

	pthread_mutex_lock(&d->mutexCond);
	d->bInit = 1;
	pthread_cond_broadcast(&d->cond);
	pthread_mutex_unlock(&d->mutexCond);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "OK");
	return 0;
}

static void sleepMs(unsigned ms)
{
	struct timespec ts = { ms / 1000, (long)(ms % 1000) * 1000000L };

	while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
		;
}

/* Both slots emptied through the counting update: each image goes once. */
static void releaseHeldImages(HttpdbModuleData *d)
{
	int rc = pthread_mutex_lock(&d->bufShuf.mutexBufShuf);

	if (rc != 0)
		ipsLogPrint(IPS_LOG_ERROR, "moduleExit",
			    "cannot lock buf shuf mutex in moduleExit (%s), proceeding anyways!",
			    strerror(rc));
	pointer_update_locked(d, 0, SLOT_CLEAR, 0, SLOT_CLEAR);
	if (rc == 0)
		bufShufUnlock(d);
}

/* The receive thread ends on PROCESS_EXIT; waited for a bounded time. */
static void stopRxThread(HttpdbModuleData *d)
{
	struct timespec deadline;

	if (!d->rxThreadStarted)
		return;
	clock_gettime(CLOCK_REALTIME, &deadline);
	deadline.tv_sec += RX_THREAD_JOIN_MS / 1000;
	if (pthread_timedjoin_np(d->rxMqReceiveThreadHnd, NULL, &deadline) != 0)
		pthread_detach(d->rxMqReceiveThreadHnd);
	d->rxThreadStarted = 0;
}

void moduleExit(HttpdbModuleData *d)
{
	pthread_mutex_lock(&d->mutexCond);
	d->bInit = 0;
	pthread_mutex_unlock(&d->mutexCond);
	if (ipsModuleUnregister(IPS_MID_HTTPDB))
		ipsLogPrint(IPS_LOG_ERROR, __func__, "ipsModuleUnregister");

	/* no response may read a buffer once it is handed back */
	httpStop(d);
	releaseHeldImages(d);

	ipsGenExitMsg(IPS_MQ_NAME_RX_HTTPDB);
	sleepMs(EXIT_SETTLE_MS);
	stopRxThread(d);
	if (d->rxMq != (mqd_t)-1) {
		mq_close(d->rxMq);
		mq_unlink(IPS_MQ_NAME_RX_HTTPDB);
		d->rxMq = (mqd_t)-1;
	}

	if (d->jpegEncoder) {
		imx_vpu_jpeg_enc_close(d->jpegEncoder);
		d->jpegEncoder = NULL;
	}
	/* a receive thread that did not end may still update the slots */
	if (bufShufLock(d) == 0) {
		httpdbKeptClose(d);
		bufShufUnlock(d);
	}
	free(d->jpegOutputBuffer);
	free(d->jpegRetired);
	d->jpegOutputBuffer = d->jpegRetired = NULL;
	if (d->ctrl_pipe[0] >= 0) {
		close(d->ctrl_pipe[0]);
		close(d->ctrl_pipe[1]);
		d->ctrl_pipe[0] = d->ctrl_pipe[1] = -1;
	}

	if (ipsLibExit())
		ipsLogPrint(IPS_LOG_ERROR, __func__, "IPSM exit");
	else
		ipsLogPrint(IPS_LOG_NOTICE, __func__, "IPSM exit successfully");
	printf("IPS Module %s[%d] exit\n", HTTPDB_MODULE_NAME, IPS_MID_HTTPDB);
	fflush(stdout);
}
