/*
 * Transmit thread of the broker: MSC answers to the FPGA through the MSC
 * C2F descriptors and handshake, released images back to the FPGA.
 */
#include <string.h>

#include "mbr_regs.h"
#include "mbr_state.h"
#include "queue_thread.h"
#include "rx_thread.h"
#include "tx_thread.h"

/* Serves the broker's transmit queue, handing MSC answers to the FPGA and giving released image
   buffers back. An answer first meets the C2F handshake register. While that is pending,
   holdAnswer sleeps one step and puts the message back on the same queue, unless its age has
   reached the drop limit. Once the register is free, the descriptor is filled in and the handshake
   passes the buffer index on. */
void exe_IPS_EVENT_TYPE_IMG_RELEASE(MbrModuleData *d, const IpsMsg *msg)
{
	mbrReleaseImage(d, msg, __func__);
}

/* The FPGA still holds the previous answer: wait a step, then re-queue. */
static void holdAnswer(MbrModuleData *d, const IpsMsg *msg, size_t len)
{
	const char *fnc = "exe_IPS_EVENT_TYPE_MSC_TX_DATA";
	uint32_t age;
	IpsMsg again;

	mbrSleepMs(MBR_TX_BUSY_STEP_MS);
	/* The unsigned 32-bit difference stays right when the microsecond counter wraps: 0x10 minus
	   0xFFFFFFF0 gives 32. */
	age = (uint32_t)ipsGetMonotonicUs() - msg->hdr.qTime;
	ipsLogPrint(IPS_LOG_DEBUG, fnc, "Master busy: Hold %dms to send Frame %d",
		    (int)(age / 1000u), msg->msc.txIdx);
	/* An age of 500999 us is still queued again, 501000 is dropped. */
	if (age >= MBR_TX_DROP_AGE_US) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "MSC TX Timeout: Frame %d dropped!)",
			    msg->msc.txIdx);
		return;
	}
	/* priority 2 brings it back before answers that came after it */
	memcpy(&again, msg, len);
	again.hdr.prior = IPS_MSG_PRIO_HIGH;
	/* This thread is the one that empties txMq, so a blocking send to a full queue would leave it
	   waiting for itself. */
	if (ipsMsgTxNoBlocking(d->txMq, &again, len))
		ipsLogPrint(IPS_LOG_ERROR, fnc, "MSC TX MQ full: Frame %d dropped",
			    msg->msc.txIdx);
}

/* The frame already lies in C2F buffer txIdx; no payload is copied here, only the descriptor and
   the handshake change. */
void exe_IPS_EVENT_TYPE_MSC_TX_DATA(MbrModuleData *d, const IpsMsg *msg, size_t len)
{
	IPS_COM_DIR *c2f = &d->mscDir[IPS_COM_C2F];
	uint32_t idx = msg->msc.txIdx;
	uint32_t frameLen;
	const uint8_t *f;

	if (mbrHshPending(mbrRegRead32(c2f->pComCrtl))) {
		holdAnswer(d, msg, len);
		return;
	}
	if (idx >= c2f->num) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid TX Buffer Index:%d)",
			    (int)idx);
		return;
	}

	f = c2f->buf[idx].addr;
	/* Bytes 6 and 7 hold the payload length, low byte first, without the header: 0x10 and 0x01
	   give 272, plus IPS_MSC_HDR_LEN. */
	frameLen = (uint32_t)(f[6] | f[7] << 8) + IPS_MSC_HDR_LEN;
	if (frameLen > c2f->size) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid TX DataLen:%d)",
			    (int)c2f->size);
		/* An oversized frame is not dropped; it goes out marked as an error, with its length cut
		   to the buffer size. */
		mbrDescSetError(c2f->descTab, idx, 1);
		frameLen = c2f->size;
	} else {
		/* Written for good frames too, so that a mark left by an earlier frame in this buffer does
		   not stick. */
		mbrDescSetError(c2f->descTab, idx, 0);
	}
	mbrDescRelease(c2f->descTab, idx);
	mbrDescSetLen(c2f->descTab, idx, frameLen);
	/* Must stay behind the descriptor writes: from here on the FPGA may read the length and the
	   error mark. */
	mbrHshProduce(c2f->pComCrtl, (uint8_t)idx);
	ipsLogPrint(IPS_LOG_DEBUG, __func__,
		    "Tx MSC Frame IPSM %d, BufferIdx %d FrameLen:%d",
		    msg->hdr.txMid, (int)idx, (int)frameLen);
}

void mbrTxHandleMsg(MbrModuleData *d, const IpsMsg *msg, size_t len)
{
	const char *fnc = "txMqThread";

	if (msg->hdr.txMid > IPS_MID_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid IPSM ID:%d", msg->hdr.txMid);
		return;
	}
	switch (msg->hdr.eType) {
	case IPS_EVENT_TYPE_MSC_TX_DATA:
		exe_IPS_EVENT_TYPE_MSC_TX_DATA(d, msg, len);
		break;
	case IPS_EVENT_TYPE_IMG_RELEASE:
		exe_IPS_EVENT_TYPE_IMG_RELEASE(d, msg);
		break;
	case IPS_EVENT_TYPE_PROCESS_EXIT:
		ipsLogPrint(IPS_LOG_INFO, fnc, "IPS_EVENT_TYPE_PROCESS_EXIT ID:%d",
			    msg->hdr.txMid);
		/* Either queue can end the broker; the receive handler makes the same call for its
		   PROCESS_EXIT. */
		mbrRequestExit(d, fnc);
		break;
	default:
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid event type: %d",
			    msg->hdr.eType);
		break;
	}
}

void *txMqThread(void *arg)
{
	MbrModuleData *d = arg;

	mbrServeQueue(d, d->txMq, mbrTxHandleMsg, "MBR: TXMQ", __func__);
	return NULL;
}
