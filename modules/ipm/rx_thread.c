/*
 * Receive thread of the manager.
 */
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "img_proc_request.h"
#include "img_ready.h"
#include "ipm_state.h"
#include "rx_thread.h"
#include "runtime_control.h"

/* A time-out check that could not run is tried again this much later. */
#define IPM_CHECK_RETRY_US	1000000u
/* Longest single wait for a message while a check is pending. */
#define IPM_WAIT_MAX_MS		3600000u

void ipmRxHandle(IpmModuleData *d, const IpsMsg *msg, size_t len)
{
	if (msg->hdr.txMid > IPS_MID_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid IPSM ID:%d", msg->hdr.txMid);
		return;
	}
	switch (msg->hdr.eType) {
	case IPS_EVENT_TYPE_MSC_RX_DATA:
		ipsMscServeRequest(msg, d->mscDir, d->objTab);
		break;
	case IPS_EVENT_TYPE_IMG_READY:
		exe_IPS_EVENT_TYPE_IMG_READY(d, msg);
		break;
	case IPS_EVENT_TYPE_PROCESS_EXIT:
		ipsLogPrint(IPS_LOG_INFO, __func__, "IPS_EVENT_TYPE_PROCESS_EXIT mid:%d",
			    msg->hdr.txMid);
		ipmSetExit(d);
		break;
	case IPS_EVENT_TYPE_APPLY_VP:
		exe_IPS_EVENT_TYPE_APPLY_VP(d);
		break;
	case IPS_EVENT_TYPE_INIT_VSM:
		exe_IPS_EVENT_TYPE_INIT_VSM(d);
		break;
	case IPS_EVENT_TYPE_INTERNAL_GENERIC:
		if (len != IPS_MSG_HDR_LEN)
			ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid IPS MSG Len");
		checkImgProcReqTimeOut(d);
		break;
	default:
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid event type: %d",
			    msg->hdr.eType);
		break;
	}
}

int ipmTimeoutCheckIfDue(IpmModuleData *d)
{
	uint64_t now = ipsGetMonotonicUs();

	if (now < d->nextTimeoutCheck)
		return 0;
	/* the check sets its next moment; a check that cannot run is retried */
	d->nextTimeoutCheck = now + IPM_CHECK_RETRY_US;
	checkImgProcReqTimeOut(d);
	return 1;
}

/*
 * Waits for the next message, but not past the next time-out check.
 * 0: a message; 1: the check is due; -1: a failed or refused receive.
 */
static int receive(IpmModuleData *d, IpsMsg *msg, size_t *len)
{
	uint64_t now = ipsGetMonotonicUs();
	struct timespec deadline;
	uint64_t waitMs;
	ssize_t n;

	if (d->nextTimeoutCheck <= now)
		return 1;
	if (d->nextTimeoutCheck - now >= IPM_YEAR_TO_US / 2)
		return ipsMsgRxBlocking(d->rxMq, msg, len) ? -1 : 0;

	/* a time-out here is the check's moment, not an error */
	waitMs = (d->nextTimeoutCheck - now + 999) / 1000;
	ipsGetAbsTimeout(waitMs < IPM_WAIT_MAX_MS ? (unsigned)waitMs : IPM_WAIT_MAX_MS,
			 &deadline);
	memset(&msg->hdr, 0, sizeof(msg->hdr));
	n = mq_timedreceive(d->rxMq, (char *)msg->raw, sizeof(msg->raw), NULL, &deadline);
	if (n < 0)
		return errno == ETIMEDOUT ? 1 : -1;
	if (ipsMsgCheckEventDataLen(msg->hdr.eType, (size_t)n))
		return -1;
	*len = (size_t)n;
	return 0;
}

void *rxMqReceiveThread(void *arg)
{
	IpmModuleData *d = arg;
	IpsMsg msg;
	size_t len;
	int rc;

	pthread_setname_np(pthread_self(), "IPM: RXMQ");
	ipsWaitUntilStatusTrue(&d->bInit, &d->mutexCond, &d->cond);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");
	for (;;) {
		if (ipmTimeoutCheckIfDue(d))
			continue;
		rc = receive(d, &msg, &len);
		if (rc < 0)
			ipsLogPrint(IPS_LOG_WARNING, __func__, "Invalid IPS MSG Received");
		else if (rc == 0)
			ipmRxHandle(d, &msg, len);
		if (ipmExitRequested(d))
			break;
	}
	ipsLogPrint(IPS_LOG_NOTICE, __func__, "exit");
	return NULL;
}
