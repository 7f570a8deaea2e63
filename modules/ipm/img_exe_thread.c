/*
 * Execution thread of image-processing requests.
 */
#include <pthread.h>
#include <string.h>

#include "img_exe_thread.h"
#include "img_proc_request.h"
#include "ipm_state.h"

/* Runs queued image-processing requests on a thread of their own and answers them.
   imgProcExeThread waits for bInit, then passes each received message to ipmExeHandle, which ends
   the loop through the exit flag or copies the request out for executeRequest. That step checks
   the buffers, compares the references, releases the images and only then answers. */
#define REQ_FMT "0x%08x.%03d => "

/* Same images, same order, as when the request locked them. */
static int sameRefs(const ImgRefList *list, MscStream *rx)
{
	uint8_t refs[IPM_IMG_REF_MAX];
	uint16_t n;
	unsigned k;

	/* The request waited in a queue while its receive buffer could be refilled, so the references
	   are read again from the payload start and compared with the list. */
	ipsStreamRxSetPos(rx, 0);
	n = ipsStreamGetString(rx, refs, sizeof(refs));
	if (n == 0 || n != list->imgRefNum)
		return 0;
	for (k = 0; k < n; k++)
		if (refs[k] != list->ref[k].idx)
			return 0;
	return 1;
}

static void executeRequest(IpmModuleData *d, MscReqCtx *ctx)
{
	ImgRefList *list;
	int rxIdx;

	if (ipmParkedBuffers(d, ctx))
		return;
	/* The index may be read only after ipmParkedBuffers has accepted the pointer. The lock list
	   does not travel in the message; it is found by receive buffer index. */
	rxIdx = (int)ctx->pRxBuf->index;
	list = &d->imgRef[rxIdx];
	if (!sameRefs(list, &ctx->rx)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "IPS_MSC_CEC_INVALID_IMG_REFERENCE");
		releaseAllInpImage(d, list);
		ipmAnswerQueued(ctx, 0, IPS_MSC_CEC_INVALID_IMG_REFERENCE);
		return;
	}
	/* no processing is defined for requests: the result text is empty */
	ipsLogPrint(IPS_LOG_INFO, __func__, REQ_FMT "Image Processing Request executed",
		    ctx->hdr.PID, rxIdx);
	/* Release comes before the answer because mscObj_exeImgProc clears this list for a new request
	   in the same buffer. */
	releaseAllInpImage(d, list);
	ctx->tx.pos = 0;
	ipsStreamPutString(&ctx->tx, "", 0);
	ipmAnswerQueued(ctx, (uint16_t)ctx->tx.pos, 0);
}

void ipmExeHandle(IpmModuleData *d, const IpsMsg *msg, size_t len)
{
	ImgProcRequestMsg req;

	switch (msg->hdr.eType) {
	case IPS_EVENT_TYPE_PROCESS_EXIT:
		ipsLogPrint(IPS_LOG_INFO, __func__, "IPS_EVENT_TYPE_PROCESS_EXIT mid:%d",
			    msg->hdr.txMid);
		ipmSetExit(d);
		break;
	case IPS_EVENT_TYPE_INTERNAL_GENERIC:
		if (len != IMG_PROC_REQUEST_LEN) {
			ipsEwmRegisterSet(IPS_EWM_REG_ERROR, IPS_EWM_ERR_IPE_MSG_LEN, 1);
			ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid IPS MSG Len");
			break;
		}
		memcpy(&req, msg->raw, sizeof(req));
		executeRequest(d, &req.ctx);
		break;
	default:
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid event type: %d", msg->hdr.eType);
		break;
	}
}

void *imgProcExeThread(void *arg)
{
	IpmModuleData *d = arg;
	IpsMsg msg;
	size_t len;

	pthread_setname_np(pthread_self(), "IPM: IMG");
	ipsWaitUntilStatusTrue(&d->bInit, &d->mutexCond, &d->cond);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");
	for (;;) {
		if (ipsMsgRxBlocking(d->ipeMq, &msg, &len))
			ipsLogPrint(IPS_LOG_WARNING, __func__,
				    "Invalid Image Processing Request Received");
		else
			ipmExeHandle(d, &msg, len);
		/* The flag is looked at only after a receive returns, even a failed one. */
		if (ipmExitRequested(d))
			break;
	}
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "exit");
	return NULL;
}
