/* MSC answers: answer header in the C2F frame and MSC_TX_DATA to the broker. */
#include <string.h>

#include "ips_lib_data.h"
#include "msc_internal.h"

/* Builds the answer header in the C2F frame and then announces the frame to the broker by message.
   The payload is expected in the frame already; only the 8 header bytes are written here. Error
   answers take the same path with a payload length of 0. */
static uint32_t framePayloadRoom(const IpsComBuf *buf)
{
	uint32_t room = mscFramePayloadRoom(buf);

	return room < IPS_MSC_PRO_PLL_MAX ? room : IPS_MSC_PRO_PLL_MAX;
}

int ipsMscSendResponse(const IpsComBuf *rxBuf, IpsComBuf *txBuf, uint16_t pll, uint8_t cec)
{
	uint8_t sta = ipsGetModuleStatus();
	uint8_t *f;
	IpsMsg msg;

	if (!rxBuf || !rxBuf->addr || rxBuf->size < IPS_MSC_HDR_LEN ||
	    !txBuf || !txBuf->addr || txBuf->size < IPS_MSC_HDR_LEN) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid MSC buffer");
		return 1;
	}
	/* An answer longer than its frame would make the broker read past it. */
	if (pll > framePayloadRoom(txBuf)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Answer PLL:%u exceeds buffer payload room:%u",
			    pll, framePayloadRoom(txBuf));
		/* The oversized answer is turned into an error answer, so the requester still gets a
		   reply. */
		pll = 0;
		cec = IPS_MSC_CEC_INVALID_MSC_HEADER;
	}

	f = txBuf->addr;
	/* Copying the request's PID lets the requester match the answer to its request. */
	memcpy(f, rxBuf->addr, 4);	/* PID */
	f[4] = sta;
	f[5] = cec;
	/* Low byte first: a length of 0x0123 is stored as 0x23, 0x01. */
	f[6] = (uint8_t)pll;
	f[7] = (uint8_t)(pll >> 8);
	if (ipsLogEnabled(IPS_LOG_DEBUG)) {
		uint32_t pid;

		memcpy(&pid, f, 4);
		ipsLogPrint(IPS_LOG_DEBUG, __func__, "PID:0x%08x STA:0x%02x CEC:%d PLL:%d rxIdx:%d txIdx:%d",
			    pid, sta, cec, pll, rxBuf->index, txBuf->index);
	}

	memset(&msg, 0, sizeof(msg));
	msg.msc.hdr.qTime = (uint32_t)ipsGetQTime();
	msg.msc.hdr.eType = IPS_EVENT_TYPE_MSC_TX_DATA;
	msg.msc.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.msc.hdr.txMid = ipsGetLibData()->moduleId;
	msg.msc.rxIdx = (uint8_t)rxBuf->index;
	msg.msc.txIdx = (uint8_t)txBuf->index;
	/* Sent last, because the frame must be complete before the broker learns of it. */
	if (ipsMsgSend(ipsGetMbrTxMq(), &msg, IPS_MSG_LEN_MSC_DATA, IPS_MSG_TMO_ANSWER_MS,
		       __func__)) {
		ipsEwmRegisterSet(IPS_EWM_REG_ERROR, IPS_EWM_ERR_MSC_TX, 1);
		return 1;
	}
	return 0;
}

int ipsMscSendErrorResponse(const IpsComBuf *rxBuf, IpsComBuf *txBuf, uint8_t cec)
{
	/* This runs before the buffer checks in ipsMscSendResponse, so a NULL buffer is logged as
	   index -1. */
	ipsLogPrint(IPS_LOG_WARNING, __func__, "rxIdx:%d txIdx:%d cec:%d",
		    rxBuf ? (int)rxBuf->index : -1, txBuf ? (int)txBuf->index : -1, cec);
	return ipsMscSendResponse(rxBuf, txBuf, 0, cec);
}
