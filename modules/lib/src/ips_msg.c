/*
 * IPS messages on POSIX queues: length table and check, timed send,
 * receive, drain, the PROCESS_EXIT stop message and the index checks.
 */
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>

#include "ips_internal.h"

/* Moves fixed-layout messages through POSIX queues. Sends go through ipsMsgSend and receives
   through rxOne, and both have ipsMsgCheckEventDataLen match the length to the event type.
   Draining builds on the timed receive, and ipsGenExitMsg on flush and send. The index checks
   compare against the driver configuration that ipsLibInit stores; until then its counts are 0 and
   every index is refused. */
_Static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
	       "IPS messages are laid out little-endian");
_Static_assert(sizeof(IpsMsgHeader) == IPS_MSG_HDR_LEN, "header size");
_Static_assert(sizeof(IpsMsg) == IPS_MQ_MSG_SIZE, "message size");
/* These offsets are shared by sender and receiver, so the build stops if padding or a changed
   field moves one. */
_Static_assert(offsetof(IpsMscDataMsg, txIdx) == 9, "MSC data layout");
_Static_assert(offsetof(IpsImgMsg, imgIdx) == 8, "image message layout");
_Static_assert(offsetof(IpsRegisterMsg, name) == 10, "register layout");
_Static_assert(offsetof(IpsEwmRegSetMsg, value) == 8, "EWM set layout");
_Static_assert(offsetof(IpsEwmRegSetMsg, reg) == 16, "EWM set layout");
_Static_assert(offsetof(IpsLogEntryMsg, entry) == 8, "log entry layout");
_Static_assert(sizeof(IpsPlkLogEntry) == 20, "log entry size");
_Static_assert(offsetof(IpsPlkLogEntry, subdevice) == 12, "log entry layout");
_Static_assert(offsetof(IpsAcqConfigMsg, config) == 8, "acq config layout");

/* Indexed by event type minus 1, since type 0 has no entry: type 1 must be exactly 10 bytes long,
   type 6 exactly 22. */
const uint8_t IPS_EVENT_DATA_LEN[IPS_EVENT_TYPE_FIXED_COUNT] = {
	10, 10, 9, 9, 10, 22, 8, 17, 9, 8, 8, 28, 9, 30, 8, 8,
};

int ipsMsgCheckEventDataLen(unsigned eType, size_t len)
{
	if (eType >= 1 && eType <= IPS_EVENT_TYPE_FIXED_COUNT) {
		if (len == IPS_EVENT_DATA_LEN[eType - 1])
			return 0;
		ipsLogPrint(IPS_LOG_ERROR, "ipsMsgCheckEventDataLen",
			    "Invalid IPS Event DataLen");
		return 1;
	}
	if (eType == IPS_EVENT_TYPE_INTERNAL_GENERIC) {
		if (len >= IPS_MSG_LEN_GENERIC_MIN &&
		    len <= IPS_MSG_LEN_GENERIC_MAX)
			return 0;
		ipsLogPrint(IPS_LOG_ERROR, "ipsMsgCheckEventDataLen",
			    "Invalid Internal Generic IPS Event DataLen");
		return 1;
	}
	/* Types outside both groups are refused without a log line of their own. */
	return 1;
}

/* Returns 1 when the length check refuses the message, before the queue is touched, and -1 when
   the queue fails, so callers test for non-zero. A full queue is waited on until the deadline. */
int ipsMsgSend(mqd_t mq, const IpsMsg *msg, size_t len, unsigned timeoutMs,
	       const char *opName)
{
	struct timespec deadline;
	char err[64];

	if (ipsMsgCheckEventDataLen(msg->hdr.eType, len))
		return 1;
	ipsGetAbsTimeout(timeoutMs, &deadline);
	if (mq_timedsend(mq, (const char *)msg->raw, len, msg->hdr.prior,
			 &deadline) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, "sendIpsMsg", "%s.error(%s)", opName,
			    ipsErrText(errno, err, sizeof(err)));
		return -1;
	}
	ipsLogPrint(IPS_LOG_DEBUG, "sendIpsMsg",
		    "%s mqHnd:%d eType:%d prior:%d txMid:%d len:%d qTime:0x%08x",
		    opName, (int)mq, msg->hdr.eType, msg->hdr.prior,
		    msg->hdr.txMid, (int)len, msg->hdr.qTime);
	return 0;
}

/* Despite the name, this can wait up to IPS_MSG_TMO_ROUTE_MS while the queue is full. */
int ipsMsgTxNoBlocking(mqd_t mq, const IpsMsg *msg, size_t len)
{
	return ipsMsgSend(mq, msg, len, IPS_MSG_TMO_ROUTE_MS,
			  "ipsMsgTxNoBlocking");
}

/* One receive (deadline null: blocking), traced and checked. */
static int rxOne(mqd_t mq, IpsMsg *msg, size_t *len,
		 const struct timespec *deadline, const char *fnc)
{
	char err[64];
	ssize_t n;

	/* Cleared first and set only after the length check, so each failure leaves 0. */
	if (len)
		*len = 0;
	/* a message shorter than a header must not show a stale type */
	memset(&msg->hdr, 0, sizeof(msg->hdr));
	/* mq_receive fails with EMSGSIZE if the buffer is smaller than the queue's message size; the
	   size assertion above ties IpsMsg to the size ipsMqCreate asks for. */
	n = deadline ? mq_timedreceive(mq, (char *)msg->raw, sizeof(msg->raw),
				       NULL, deadline)
		     : mq_receive(mq, (char *)msg->raw, sizeof(msg->raw), NULL);
	if (n < 0) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "%s",
			    ipsErrText(errno, err, sizeof(err)));
		return 1;
	}
	ipsLogPrint(IPS_LOG_DEBUG, fnc,
		    "mqHnd:%d eType:%d prior:%d txMid:%d len:%d qTime:0x%08x",
		    (int)mq, msg->hdr.eType, msg->hdr.prior, msg->hdr.txMid,
		    (int)n, msg->hdr.qTime);
	if (ipsMsgCheckEventDataLen(msg->hdr.eType, (size_t)n))
		return 1;
	if (len)
		*len = (size_t)n;
	return 0;
}

int ipsMsgRxBlocking(mqd_t mq, IpsMsg *msg, size_t *len)
{
	return rxOne(mq, msg, len, NULL, "ipsMsgRxBlocking");
}

/* Waits until the deadline for a message; a timeout is logged and returns 1 like other receive
   errors. */
int ipsMsgRxNoBlocking(mqd_t mq, IpsMsg *msg, size_t *len, unsigned ms)
{
	struct timespec deadline;

	return rxOne(mq, msg, len, ipsGetAbsTimeout(ms, &deadline),
		     "ipsMsgRxNoBlocking");
}

/* Messages that fail the length check are removed but not handed to the callback. The message
   passed is a local buffer reused for the next one, so the callback must copy what it keeps. The
   short timeout bounds each wait if another reader empties the queue meanwhile. */
void ipsMsgRxDrain(mqd_t mq, void (*each)(const IpsMsg *msg, size_t len, void *ctx),
		   void *ctx)
{
	struct mq_attr attr;
	IpsMsg msg;
	size_t len;
	long i;

	if (mq_getattr(mq, &attr) != 0)
		return;
	/* only what was pending at the start: a busy writer cannot keep us */
	for (i = 0; i < attr.mq_curmsgs; i++)
		if (ipsMsgRxNoBlocking(mq, &msg, &len, 1) == 0 && each)
			each(&msg, len, ctx);
}

void ipsMsgRxFlush(mqd_t mq)
{
	ipsMsgRxDrain(mq, NULL, NULL);
}

int ipsGenExitMsg(const char *name)
{
	IpsMsg msg;
	size_t len = name ? strlen(name) : 0;
	mqd_t mq;
	int rc;

	if (len < IPS_MQ_NAME_LEN_MIN || len > IPS_MQ_NAME_LEN_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, "ipsGenExitMsg",
			    "Invalid MQ Name length: %d", (int)len);
		return 1;
	}
	/* Opened for both directions because the same descriptor drains the backlog and sends. */
	mq = mq_open(name, O_RDWR);
	if (mq == (mqd_t)-1) {
		ipsLogPrint(IPS_LOG_ERROR, "ipsGenExitMsg", "mq_open(%s)", name);
		return 1;
	}
	/* the reader must see PROCESS_EXIT, not the backlog */
	ipsMsgRxFlush(mq);

	memset(&msg, 0, sizeof(msg));
	msg.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	msg.hdr.prior = IPS_MSG_PRIO_EXIT;
	msg.hdr.txMid = ipsGetLibData()->moduleId;
	rc = ipsMsgSend(mq, &msg, IPS_EVENT_DATA_LEN[IPS_EVENT_TYPE_PROCESS_EXIT - 1],
			IPS_MSG_TMO_EXIT_MS, "ipsGenExitMsg");
	if (rc != 0)
		ipsLogPrint(IPS_LOG_ERROR, "ipsGenExitMsg", "sendIpsMsg");
	mq_close(mq);
	return rc != 0;
}

/* On refusal both indices are 0, so the return value must be checked. With 4 F2C buffers, rxIdx 3
   passes and 4 is refused. mapComDir insists that the mapped count equals the configured one, so
   an accepted index has a mapped buffer after ipsLibInit. */
int ipsMsgGetMscBufIdx(const IpsMsg *msg, uint32_t *rxIdx, uint32_t *txIdx)
{
	const ZpdDrvCfgPara *cfg = &ipsGetLibData()->drvCfg;

	*rxIdx = 0;
	*txIdx = 0;
	if (msg->hdr.eType != IPS_EVENT_TYPE_MSC_RX_DATA ||
	    msg->hdr.txMid > IPS_MID_MAX ||
	    msg->msc.rxIdx >= cfg->mscF2cNum ||
	    msg->msc.txIdx >= cfg->mscC2fNum)
		return 1;
	*rxIdx = msg->msc.rxIdx;
	*txIdx = msg->msc.txIdx;
	return 0;
}

int ipsMsgGetImgBufIdx(const IpsMsg *msg, uint32_t *imgIdx)
{
	const ZpdDrvCfgPara *cfg = &ipsGetLibData()->drvCfg;
	unsigned t = msg->hdr.eType;

	*imgIdx = 0;
	if ((t != IPS_EVENT_TYPE_IMG_READY && t != IPS_EVENT_TYPE_IMG_RELEASE &&
	     t != IPS_EVENT_TYPE_IMG_DBENTER) ||
	    msg->hdr.txMid > IPS_MID_MAX || msg->img.imgIdx >= cfg->imgF2cNum)
		return 1;
	*imgIdx = msg->img.imgIdx;
	return 0;
}

/* Yields (mqd_t)-1 until ipsLibInit has opened the queue, which it does for writing only. */
mqd_t ipsGetMbrRxMq(void)
{
	return ipsGetLibData()->mbrRxMq;
}

mqd_t ipsGetMbrTxMq(void)
{
	return ipsGetLibData()->mbrTxMq;
}
