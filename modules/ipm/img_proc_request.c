/*
 * Image-processing request object: locking, parking and the time-out check.
 */
#include <stdio.h>
#include <string.h>

#include "img_proc_request.h"
#include "ipm_regs.h"
#include "msc_objects.h"

/* Takes image-processing requests from arrival to an execution queue or to cancellation.
   mscObj_exeImgProc records the references per receive buffer, tries to lock each image, and
   transfer queues a copy of the context while the lock list stays in the module record.
   checkImgProcReqTimeOut later goes through the parked copies, putting young ones back and
   cancelling old ones. User counters change only under imgMutex, and contexts read back from a
   queue must pass ipmParkedBuffers before their pointers are used. */
_Static_assert(sizeof(ImgProcRequestMsg) <= IPS_MQ_MSG_SIZE,
	       "a request fits one queue message");

#define REQ_FMT "0x%08x.%03d => "

static int rxIndex(const MscReqCtx *ctx)
{
	return (int)ctx->pRxBuf->index;
}

static int imgOwned(IpmModuleData *d, uint32_t idx)
{
	IPS_COM_DIR *f2c = &d->imgDir[IPS_COM_F2C];

	/* Each descriptor has two words and the owner bit is in the second, so image 3 is tested in
	   word 7. An index beyond num or a missing table counts as not owned. */
	return idx < f2c->num && f2c->descTab &&
	       (ipsShmRead32(&f2c->descTab[2 * idx + 1]) & ZPD_DESC_OWNER);
}

/* Locks entry k of a list when its image may be used; under imgMutex. */
static void lockInpImage(IpmModuleData *d, ImgRefList *list, unsigned k)
{
	uint32_t idx = list->ref[k].idx;
	ImgUser *u;

	/* A reference is a request byte, up to 255, so it is checked before it indexes imgUser. The
	   entry stays unlocked, which keeps the request from going to execution. */
	if (idx >= IPS_COM_DIR_BUF_MAX)
		return;
	pthread_mutex_lock(&d->imgMutex);
	u = &d->imgUser[idx];
	if (!u->available) {
		ipsLogPrint(IPS_LOG_INFO, __func__, "Image[%d] not available", (int)idx);
	} else if (list->ref[k].locked) {
		ipsLogPrint(IPS_LOG_INFO, __func__, "Image[%d] is already locked", (int)idx);
	} else if (!imgOwned(d, idx)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid Image[%d] Owner", (int)idx);
		ipsEwmRegisterSet(IPS_EWM_REG_ERROR, IPS_EWM_ERR_IMG_OWNER, 1);
	} else if (u->userCounter >= u->maxUsers) {
		ipsLogPrint(IPS_LOG_INFO, __func__,
			    "The Number of Image users exceeded. (max:%d)", (int)u->maxUsers);
	} else {
		u->userCounter++;
		list->ref[k].locked = 1;
		ipsLogPrint(IPS_LOG_INFO, __func__,
			    "Successfully Locking of Image[%d]. Current User Counter:%d",
			    (int)idx, (int)u->userCounter);
	}
	pthread_mutex_unlock(&d->imgMutex);
}

/* Releases one locked entry; 0, or 1 when its image is not ours. */
static int releaseInpImage(IpmModuleData *d, ImgRefList *list, unsigned k)
{
	uint32_t idx = list->ref[k].idx;
	ImgUser *u;
	int rc = 0;

	pthread_mutex_lock(&d->imgMutex);
	/* Ownership is tested again because the descriptor can have changed since the lock. On this
	   path the counter and the locked flag stay as they are. */
	if (idx >= IPS_COM_DIR_BUF_MAX || !imgOwned(d, idx)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid Image[%d] Owner", (int)idx);
		ipsEwmRegisterSet(IPS_EWM_REG_ERROR, IPS_EWM_ERR_IMG_OWNER, 1);
		rc = 1;
		goto out;
	}
	u = &d->imgUser[idx];
	/* The counter is unsigned; decrementing it at zero would wrap and block every later lock. */
	if (u->userCounter)
		u->userCounter--;
	ipsLogPrint(IPS_LOG_INFO, __func__,
		    "Successfully Release of Image[%d]. Current User Counter:%d", (int)idx,
		    (int)u->userCounter);
	/* The last user gives an auto-release image back. Clearing available under the same mutex
	   keeps lockInpImage from taking the image after its owner bit is gone. */
	if (!u->userCounter && u->autoRelease) {
		ipsLogPrint(IPS_LOG_INFO, __func__,
			    "Auto Release: Set Image[%d] Owner to FPGA", (int)idx);
		ipmDescClearOwner(&d->imgDir[IPS_COM_F2C], idx);
		u->available = 0;
	}
	list->ref[k].locked = 0;
out:
	pthread_mutex_unlock(&d->imgMutex);
	return rc;
}

int releaseAllInpImage(IpmModuleData *d, ImgRefList *list)
{
	int failed = 0;
	unsigned k;

	for (k = 0; k < list->imgRefNum && k < IPM_IMG_REF_MAX; k++) {
		if (!list->ref[k].locked) {
			ipsLogPrint(IPS_LOG_ERROR, __func__,
				    "Image[%d] isn't locked. No Release required", (int)k);
			continue;
		}
		/* Failures are collected rather than returned at once, so the remaining entries are still
		   released. */
		failed |= releaseInpImage(d, list, k);
	}
	if (failed) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "It is not possible to release all %d Images", (int)list->imgRefNum);
		return 1;
	}
	ipsLogPrint(IPS_LOG_ERROR, __func__, "All %d Image(s) successfully released",
		    (int)list->imgRefNum);
	return 0;
}

static void buildRequestMsg(IpsMsg *msg, const MscReqCtx *ctx)
{
	ImgProcRequestMsg req;

	memset(msg, 0, sizeof(*msg));
	memset(&req, 0, sizeof(req));
	/* The time-out is measured from the arrival time, not from the moment of queueing. Event type
	   and length are what the receiving side checks before it accepts the message. */
	req.hdr.qTime = ctx->rxTs;
	req.hdr.eType = IPS_EVENT_TYPE_INTERNAL_GENERIC;
	req.hdr.prior = IPS_MSG_PRIO_NORMAL;
	req.hdr.txMid = IPS_MID_IPM;
	/* The context is copied by value, but its buffer pointers are copied as pointers, so the
	   receiver has to check them and bind the cursors again. */
	req.ctx = *ctx;
	memcpy(msg->raw, &req, sizeof(req));
}

static long queued(mqd_t mq)
{
	struct mq_attr attr;

	if (mq_getattr(mq, &attr) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid mq_getattr(...)");
		return -1;
	}
	return attr.mq_curmsgs;
}

/* Where a request goes: parked or to the execution thread. */
typedef struct Transfer {
	/* Used as an snprintf format with the image count as its one argument; a text without a
	   conversion ignores the count. */
	const char *text;	/* after the request prefix */
	const char *overloaded;
	uint32_t cec;		/* when the queue refuses it */
} Transfer;

static const Transfer toIppmq = {
	"Not all Image(s) available. Transfer to IPPMQ",
	"IPS_MSC_CEC_IPPMQ_OVERLOADED", IPS_MSC_CEC_IPPMQ_OVERLOADED,
};
static const Transfer toIpemq = {
	"All %d Image(s) available. Transfer to IPEMQ",
	"IPS_MSC_CEC_IPEMQ_OVERLOADED", IPS_MSC_CEC_IPEMQ_OVERLOADED,
};

/* Queues the request with its answer deferred; 0, or 1 answered at once. */
static int transfer(IpmModuleData *d, MscReqCtx *ctx, ImgRefList *list, mqd_t mq,
		    const Transfer *t)
{
	char text[96];
	IpsMsg msg;

	buildRequestMsg(&msg, ctx);
	snprintf(text, sizeof(text), t->text, (int)list->imgRefNum);
	ipsLogPrint(IPS_LOG_INFO, __func__, REQ_FMT "%s", ctx->hdr.PID, rxIndex(ctx), text);
	/* A full queue must not hold up the caller, so the send does not block. On refusal the locks
	   obtained so far are released and the error code goes out with the immediate answer. */
	if (ipsMsgTxNoBlocking(mq, &msg, IMG_PROC_REQUEST_LEN)) {
		ipsLogPrint(IPS_LOG_WARNING, __func__, "%s", t->overloaded);
		ipsMscSetCec(ctx, t->cec);
		releaseAllInpImage(d, list);
		return 1;
	}
	/* Deferred only once the queue has the request; from then on the answer comes from
	   ipmAnswerQueued. */
	ipsMscSetDeferred(ctx);
	return 0;
}

/* Parks a request whose images are not all locked. */
static void parkRequest(IpmModuleData *d, MscReqCtx *ctx, ImgRefList *list)
{
	uint64_t due;

	if (transfer(d, ctx, list, d->ippMq, &toIppmq))
		return;
	/* the first parked request sets when the receive thread checks next */
	if (queued(d->ippMq) != 1)
		return;
	/* With TIMEOUT at 60000000 the check falls due 60000100 microseconds from now. The extra 100
	   let the request reach its full age first, and an earlier check already set is kept. */
	due = ipsGetMonotonicUs() + d->TIMEOUT + 100;
	if (due < d->nextTimeoutCheck)
		d->nextTimeoutCheck = due;
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Set Next TimeOutCheck to TIMEOUT");
}

void mscObj_exeImgProc(MscReqCtx *ctx)
{
	IpmModuleData *d = ipmFromCtx(ctx);
	ImgRefList *list = &d->imgRef[ctx->pRxBuf->index];
	uint8_t refs[IPM_IMG_REF_MAX];
	unsigned k, locked = 0;
	uint16_t n;

	/* Clears the indexes and locked flags left by the previous request in this receive buffer. */
	memset(list, 0, sizeof(*list));
	n = ipsStreamGetString(&ctx->rx, refs, sizeof(refs));
	/* The payload must hold the reference bytes plus two more: three references need a PLL of at
	   least 5. */
	if (n == 0 || 2u + n > ctx->hdr.PLL) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "IPS_MSC_CEC_INVALID_IMG_REFERENCE");
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_IMG_REFERENCE);
		return;
	}
	list->imgRefNum = n;
	for (k = 0; k < n; k++)
		list->ref[k].idx = refs[k];
	ipsLogPrint(IPS_LOG_INFO, __func__, REQ_FMT "New IP Request with %d Image Refs",
		    ctx->hdr.PID, rxIndex(ctx), (int)n);

	/* A failed lock does not stop the loop. The locks that succeed are held while the request is
	   parked. */
	for (k = 0; k < n; k++) {
		lockInpImage(d, list, k);
		locked += list->ref[k].locked != 0;
	}
	if (locked < n)
		parkRequest(d, ctx, list);
	else
		transfer(d, ctx, list, d->ipeMq, &toIpemq);
}

/* Index of p in a direction's buffers, or -1 when it is none of them. */
static int bufIndex(IPS_COM_DIR *dir, const IpsComBuf *p)
{
	uint32_t k;

	/* Only addresses are compared; p comes from a queue message and must not be dereferenced
	   before it matches. */
	for (k = 0; k < dir->num; k++)
		if (p == &dir->buf[k])
			return (int)k;
	return -1;
}

/* A payload cursor bound to buffer buf again, its position kept in range. */
static void rebind(MscStream *s, const IpsComBuf *buf)
{
	s->buf = buf->addr + IPS_MSC_HDR_LEN;
	/* Without the test, a buffer shorter than the header would wrap the unsigned subtraction into
	   a huge size. */
	s->size = buf->size > IPS_MSC_HDR_LEN ? buf->size - IPS_MSC_HDR_LEN : 0;
	if (s->pos > s->size)
		s->pos = s->size;
}

int ipmParkedBuffers(IpmModuleData *d, MscReqCtx *ctx)
{
	/* the pointers must be ours: anyone may write to the queue */
	if (bufIndex(&d->mscDir[IPS_COM_F2C], ctx->pRxBuf) < 0 ||
	    bufIndex(&d->mscDir[IPS_COM_C2F], ctx->pTxBuf) < 0 ||
	    !ctx->pRxBuf->addr || !ctx->pTxBuf->addr ||
	    ctx->pTxBuf->size < IPS_MSC_HDR_LEN) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid Image Processing Request Received");
		return 1;
	}
	rebind(&ctx->rx, ctx->pRxBuf);
	rebind(&ctx->tx, ctx->pTxBuf);
	return 0;
}

void ipmAnswerQueued(const MscReqCtx *ctx, uint16_t pll, uint8_t cec)
{
	uint8_t frame[IPS_MSC_HDR_LEN] = { 0 };
	/* Only this local copy is pointed at the rebuilt header; the module's own buffer record keeps
	   its address. PID 0x12345678 is laid out as 78 56 34 12. */
	IpsComBuf rx = *ctx->pRxBuf;
	uint32_t pid = ctx->hdr.PID;

	/* the FPGA may have reused the request buffer: answer under the PID
	 * decoded when the request was taken */
	for (unsigned b = 0; b < 4; b++)
		frame[b] = (uint8_t)(pid >> (8 * b));
	rx.addr = frame;
	rx.size = sizeof(frame);
	if (cec)
		ipsMscSendErrorResponse(&rx, ctx->pTxBuf, cec);
	else
		ipsMscSendResponse(&rx, ctx->pTxBuf, pll, 0);
}

/* Takes one parked request; 0 with its context, 1 when there is none. */
static int takeParked(IpmModuleData *d, MscReqCtx *ctx, uint32_t *qTime)
{
	ImgProcRequestMsg req;
	IpsMsg msg;
	size_t len;

	if (ipsMsgRxNoBlocking(d->ippMq, &msg, &len, 1)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid Image Processing Request Received");
		return 1;
	}
	if (msg.hdr.eType != IPS_EVENT_TYPE_INTERNAL_GENERIC) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid event type: %d", msg.hdr.eType);
		return 1;
	}
	/* The length must match exactly before the copy, which takes a whole ImgProcRequestMsg. */
	if (len != IMG_PROC_REQUEST_LEN) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid IPS MSG Len");
		return 1;
	}
	memcpy(&req, msg.raw, sizeof(req));
	if (ipmParkedBuffers(d, &req.ctx))
		return 1;
	*ctx = req.ctx;
	*qTime = req.hdr.qTime;
	return 0;
}

void checkImgProcReqTimeOut(IpmModuleData *d)
{
	uint64_t now = ipsGetMonotonicUs();
	uint64_t next = now + IPM_YEAR_TO_US;
	uint32_t qTime, age;
	MscReqCtx ctx;
	IpsMsg msg;
	long p, k;

	/* If the queue cannot be read, the function leaves nextTimeoutCheck as it was. */
	p = queued(d->ippMq);
	if (p < 0)
		return;
	ipsLogPrint(IPS_LOG_INFO, __func__, "%d Image Processing Requests pending", (int)p);

	/* exactly the requests present now: put-back ones are not seen again */
	for (k = 0; k < p; k++) {
		if (takeParked(d, &ctx, &qTime))
			continue;
		/* Unsigned 32-bit subtraction gives the right age across a counter wrap: now 100 and qTime
		   0xFFFFFFF0 give 116. */
		age = (uint32_t)now - qTime;
		if (age < d->TIMEOUT) {
			buildRequestMsg(&msg, &ctx);
			/* Keeps the time the request was taken out with, so putting it back does not restart
			   its time-out. */
			msg.hdr.qTime = qTime;
			if (ipsMsgTxNoBlocking(d->ippMq, &msg, IMG_PROC_REQUEST_LEN)) {
				ipsLogPrint(IPS_LOG_ERROR, __func__,
					    REQ_FMT "Image Processing Request Requeuing ERROR",
					    ctx.hdr.PID, rxIndex(&ctx));
				ipmAnswerQueued(&ctx, 0, IPS_MSC_CEC_REQUEUE_ERROR);
			} else if (now + (d->TIMEOUT - age) + 100 < next) {
				next = now + (d->TIMEOUT - age) + 100;
			}
			continue;
		}
		ipsLogPrint(IPS_LOG_WARNING, __func__, REQ_FMT "Timeout Exceeded. Cancel Request",
			    ctx.hdr.PID, rxIndex(&ctx));
		releaseAllInpImage(d, &d->imgRef[rxIndex(&ctx)]);
		ipmAnswerQueued(&ctx, 0, IPS_MSC_CEC_IMG_PROC_TIMEOUT);
	}
	/* With nothing put back, this is still the value a year ahead. */
	d->nextTimeoutCheck = next;
}
