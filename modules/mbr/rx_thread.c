/*
 * Receive thread of the broker and its handlers for /RXMQ_MBR.
 */

#include "ewm.h"
#include "log_list.h"
#include "mbr_regs.h"
#include "mbr_state.h"
#include "queue_thread.h"
#include "registry.h"
#include "rx_thread.h"

/* Dispatches each message from the broker's receive queue by its event type, after rejecting
   sender IDs above IPS_MID_MAX. Registrations, EWM values and exit requests go to functions
   elsewhere in the broker, log entries go to the log list, and the two image events are passed on
   to the HTTPDB module. When an image cannot be passed on for database entry, mbrReleaseImage
   frees its F2C descriptor; the transmit thread calls the same function for release events. */
void mbrReleaseImage(MbrModuleData *d, const IpsMsg *msg, const char *fnc)
{
	uint32_t idx;

	/* idx is compared only when the lookup returned 0 and so filled it. With num at 4, indexes 0
	   to 3 reach the descriptor table and 4 is refused. */
	if (ipsMsgGetImgBufIdx(msg, &idx) || idx >= d->imgDir[IPS_COM_F2C].num) {
		ipsLogPrint(IPS_LOG_FATAL, fnc,
			    "panic! cannot determine img buffer to free!");
		return;
	}
	mbrDescRelease(d->imgDir[IPS_COM_F2C].descTab, idx);
}

static void imgDbEnter(MbrModuleData *d, const IpsMsg *msg, size_t len)
{
	const char *fnc = "exe_IPS_EVENT_TYPE_IMG_DBENTER";

	ipsLogPrint(IPS_LOG_INFO, fnc, "IPS_EVENT_TYPE_IMG_DBENTER");
	switch (mbrRegistrySend(d, IPS_MID_HTTPDB, msg, len)) {
	case MBR_SENT:
		/* Returning here skips the release at the end; both failure cases break out of the switch
		   and reach it. */
		return;
	case MBR_SEND_FAILED:
		ipsLogPrint(IPS_LOG_ERROR, fnc, "HTTPDB RXMQ seems full!");
		break;
	default:
		ipsLogPrint(IPS_LOG_WARNING, fnc, "HTTPDB RXMQ is not registered!");
		break;
	}
	/* nobody else will give the buffer back */
	mbrReleaseImage(d, msg, "exe_IPS_EVENT_TYPE_IMG_RELEASE");
}

/* Forwards the message as imgDbEnter does, but a failed send is only logged: there is no retry and
   no image buffer is released. */
static void imgAcqConfig(MbrModuleData *d, const IpsMsg *msg, size_t len)
{
	const char *fnc = "exe_IPS_EVENT_TYPE_IMG_ACQCONFIG";

	ipsLogPrint(IPS_LOG_INFO, fnc, "IPS_EVENT_TYPE_IMG_ACQCONFIG");
	switch (mbrRegistrySend(d, IPS_MID_HTTPDB, msg, len)) {
	case MBR_SENT:
		break;
	case MBR_SEND_FAILED:
		ipsLogPrint(IPS_LOG_ERROR, fnc, "MID %d RXMQ seems full!",
			    IPS_MID_HTTPDB);
		break;
	default:
		ipsLogPrint(IPS_LOG_WARNING, fnc, "MID %d RXMQ is not registered!",
			    IPS_MID_HTTPDB);
		break;
	}
}

static void logEntry(MbrModuleData *d, const IpsMsg *msg)
{
	const char *fnc = "exe_IPS_EVENT_TYPE_LOG_ENTRY";

	ipsLogPrint(IPS_LOG_INFO, fnc, "IPS_EVENT_TYPE_LOG_ENTRY");
	ipsLogPrint(IPS_LOG_DEBUG, fnc, "Entering a log entry");
	/* The pending bit is raised only after the append succeeded, so it does not announce an entry
	   that is not in the list. */
	if (mbrLogListAppend(d, &msg->logEntry.entry) == 0)
		mbrRegSetBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_LOG_PENDING);
}

void mbrRxHandleMsg(MbrModuleData *d, const IpsMsg *msg, size_t len)
{
	const char *fnc = "rxMqThread";

	/* Tested ahead of the switch because handlers use the sender ID, mbrUnregister for one.
	   IPS_MID_MAX itself is still accepted. */
	if (msg->hdr.txMid > IPS_MID_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid IPSM ID:%d", msg->hdr.txMid);
		return;
	}
	switch (msg->hdr.eType) {
	case IPS_EVENT_TYPE_MSC_RX_DATA:
		ipsMscServeRequest(msg, d->mscDir, d->objTab);
		break;
	case IPS_EVENT_TYPE_REGISTER_IPSM:
		mbrRegister(d, msg);
		break;
	case IPS_EVENT_TYPE_UNREGISTER_IPSM:
		mbrUnregister(d, msg->hdr.txMid);
		break;
	case IPS_EVENT_TYPE_EWM_REG_SET:
		mbrEwmSet(d, msg);
		break;
	case IPS_EVENT_TYPE_PROCESS_EXIT:
		ipsLogPrint(IPS_LOG_DEBUG, fnc,
			    "This event should only be used for internal purposes.");
		mbrRequestExit(d, fnc);
		break;
	case IPS_EVENT_TYPE_PROCESS_EXIT_ALL:
		ipsLogPrint(IPS_LOG_INFO, fnc, "IPS_EVENT_TYPE_PROCESS_EXIT_ALL");
		/* Unlike PROCESS_EXIT, this goes through the driver and does not call mbrRequestExit here. */
		ipsDrvGenAppExit();
		break;
	case IPS_EVENT_TYPE_LOG_ENTRY:
		logEntry(d, msg);
		break;
	case IPS_EVENT_TYPE_IMG_DBENTER:
		imgDbEnter(d, msg, len);
		break;
	case IPS_EVENT_TYPE_IMG_ACQCONFIG:
		imgAcqConfig(d, msg, len);
		break;
	default:
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid event type: %d",
			    msg->hdr.eType);
		break;
	}
}

void *rxMqThread(void *arg)
{
	MbrModuleData *d = arg;

	mbrServeQueue(d, d->rxMq, mbrRxHandleMsg, "MBR: RXMQ", __func__);
	return NULL;
}
