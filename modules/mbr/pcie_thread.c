/*
 * Driver event thread of the broker: event bytes, IMG and MSC F2C
 * hand-overs, application exit; and the periodic hand-over check.
 */
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "mbr_regs.h"
#include "mbr_state.h"
#include "pcie_thread.h"
#include "registry.h"

/* More late events than the driver can queue cannot be outstanding. */
#define SERVED_AHEAD_MAX	MBR_DRV_EVENT_MAX

/* Turns driver event bytes into served hand-overs. pcieDrvReadThread passes each byte to
   mbrHandleEvent, which serves the channel it names and then looks at the other one, while
   hshWatchThread picks up batches that stay pending. Both paths hold hshLock and end in serveImg
   or serveMsc, which check the handshake value, send one message per entry through the registry
   and then take or refuse the batch. servedAhead counts batches served before their byte, so that
   the late byte is not treated as an invalid hand-over. */
static const char *const chanFnc[MBR_CH_COUNT] = {
	"exe_ZPD_EVENT_TYPE_F2C_NDA_IMG",
	"exe_ZPD_EVENT_TYPE_F2C_NDA_MSC",
};

static IPS_COM_DIR *chanDir(MbrModuleData *d, unsigned ch)
{
	return ch == MBR_CH_IMG ? &d->imgDir[IPS_COM_F2C] : &d->mscDir[IPS_COM_F2C];
}

static void refuse(IPS_COM_DIR *dir, const char *fnc, const char *why)
{
	mbrHshRefuse(dir->pComCrtl);
	ipsLogPrint(IPS_LOG_ERROR, fnc, "%s", why);
}

/* Checks common to both channels; 0 when the entries are to be dispatched. */
static int checkHandover(IPS_COM_DIR *dir, uint32_t v, const char *fnc)
{
	/* A batch already marked with err is only acknowledged: hsh is cleared and err stays as it is. */
	if (mbrHshError(v)) {
		mbrHshTake(dir->pComCrtl);
		ipsLogPrint(IPS_LOG_ERROR, fnc, "pComCrtl->err == 1");
		return 1;
	}
	if (!mbrHshPending(v)) {
		refuse(dir, fnc, "Invalid: pComCrtl->hsh");
		return 1;
	}
	if (mbrHshNum(v) == 0 || mbrHshNum(v) > dir->num) {
		refuse(dir, fnc, "Invalid: pComCrtl->num");
		return 1;
	}
	/* A batch may not wrap around the end of the table: with dir->num 4, idx 3 and num 2 give 5
	   and are refused, while idx 2 and num 2 give 4 and pass. */
	if (mbrHshIdx(v) + mbrHshNum(v) > dir->num) {
		refuse(dir, fnc, "Invalid pComCrtl->idx + num");
		return 1;
	}
	return 0;
}

static void buildEvent(IpsMsg *msg, IpsEventType type, uint8_t prior)
{
	memset(msg, 0, sizeof(*msg));
	msg->hdr.qTime = (uint32_t)ipsGetQTime();
	msg->hdr.eType = (uint8_t)type;
	msg->hdr.prior = prior;
	msg->hdr.txMid = IPS_MID_MBR;
}

/* Announces the images one by one and stops at the first that fails; the images before it have
   already been sent by then. The hand-over is taken only after the last send succeeded. */
static void serveImg(MbrModuleData *d, uint32_t v)
{
	const char *fnc = chanFnc[MBR_CH_IMG];
	IPS_COM_DIR *dir = &d->imgDir[IPS_COM_F2C];
	unsigned num = mbrHshNum(v), i;
	IpsMsg msg;

	if (checkHandover(dir, v, fnc))
		return;
	if (!mbrRegistryIsRegistered(d, IPS_MID_IPM)) {
		refuse(dir, fnc, "Image Processing Manager Module not registered");
		return;
	}
	for (i = 0; i < num; i++) {
		uint32_t idx = (mbrHshIdx(v) + i) & 0xFFu;

		if (idx >= dir->num) {
			refuse(dir, fnc, "Invalid pComCrtl->idx");
			return;
		}
		ipsLogPrint(IPS_LOG_DEBUG, fnc, "Send Image[%d] Ready Event to IPM Modul",
			    (int)idx);
		/* An image is announced only while its descriptor belongs to the CPU; the owner bit is
		   tested here but not changed. */
		if (!mbrDescOwnedByCpu(dir->descTab, idx)) {
			refuse(dir, fnc, "Invalid Image Owner BIT");
			return;
		}
		buildEvent(&msg, IPS_EVENT_TYPE_IMG_READY, IPS_MSG_PRIO_HIGH);
		msg.img.imgIdx = (uint8_t)idx;
		if (mbrRegistrySend(d, IPS_MID_IPM, &msg, IPS_MSG_LEN_IMG) != MBR_SENT) {
			refuse(dir, fnc, "Image Processing Manager Module is busy");
			return;
		}
	}
	mbrHshTake(dir->pComCrtl);
}

/* Header checks of one frame; the completion code refusing it, or 0. */
static uint8_t checkFrame(MbrModuleData *d, const IpsComBuf *rx, MscHeader *h,
			  const char *fnc)
{
	if (ipsMscHeaderDecode(h, rx)) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid MSC Header");
		return IPS_MSC_CEC_INVALID_MSC_HEADER;
	}
	if (h->PLL > IPS_MSC_PRO_PLL_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid PLL");
		return IPS_MSC_CEC_INVALID_PLL;
	}
	if (h->MID > IPS_MID_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid MID");
		return IPS_MSC_CEC_INVALID_MID;
	}
	if (h->FID > IPS_MSC_FID_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid FID");
		return IPS_MSC_CEC_INVALID_FID;
	}
	if (h->OID > IPS_MSC_OID_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid OID");
		return IPS_MSC_CEC_INVALID_OID;
	}
	/* The range check on MID above has to come first, so that an impossible module number is
	   reported as such and not as a missing module. */
	if (!mbrRegistryIsRegistered(d, h->MID)) {
		ipsLogPrint(IPS_LOG_ERROR, fnc, "IPSM %d not registered", h->MID);
		return IPS_MSC_CEC_INVALID_MID;
	}
	return 0;
}

/* Forwards frame idx to its module, or answers it with a completion code. */
static void routeFrame(MbrModuleData *d, uint32_t idx, const char *fnc)
{
	IpsComBuf *rx = &d->mscDir[IPS_COM_F2C].buf[idx];
	IpsComBuf *tx = &d->mscDir[IPS_COM_C2F].buf[idx];
	MscHeader h;
	uint8_t cec;
	IpsMsg msg;

	cec = checkFrame(d, rx, &h, fnc);
	if (cec == 0) {
		ipsLogPrint(IPS_LOG_DEBUG, fnc,
			    "Send MSC Frame to IPSM %d with BufferIdx %d", h.MID,
			    (int)idx);
		buildEvent(&msg, IPS_EVENT_TYPE_MSC_RX_DATA, IPS_MSG_PRIO_NORMAL);
		msg.msc.rxIdx = (uint8_t)idx;
		msg.msc.txIdx = (uint8_t)idx;
		/* The module can unregister between checkFrame and this send, so that result is handled
		   here again. Once the message is sent, the response is left to the module. */
		switch (mbrRegistrySend(d, h.MID, &msg, IPS_MSG_LEN_MSC_DATA)) {
		case MBR_SENT:
			return;
		case MBR_NOT_REGISTERED:
			ipsLogPrint(IPS_LOG_ERROR, fnc, "IPSM %d not registered", h.MID);
			cec = IPS_MSC_CEC_INVALID_MID;
			break;
		default:
			ipsLogPrint(IPS_LOG_ERROR, fnc, "IPSM %d is busy", h.MID);
			cec = IPS_MSC_CEC_IPSM_BUSY;
			break;
		}
	}
	/* Reached only with a non-zero code. The answer goes into the C2F buffer with the same index
	   as the request. */
	ipsMscSendErrorResponse(rx, tx, cec);
}

static void serveMsc(MbrModuleData *d, uint32_t v)
{
	const char *fnc = chanFnc[MBR_CH_MSC];
	IPS_COM_DIR *dir = &d->mscDir[IPS_COM_F2C];
	unsigned num = mbrHshNum(v), i;

	if (checkHandover(dir, v, fnc))
		return;
	ipsLogPrint(IPS_LOG_DEBUG, fnc, "Dispatch %d MSC Frame(s), starting with idx %d",
		    (int)num, (int)mbrHshIdx(v));
	for (i = 0; i < num; i++) {
		uint32_t idx = (mbrHshIdx(v) + i) & 0xFFu;

		/* The index also selects the response buffer, so it must be below both counts: with 8
		   request and 4 response buffers, idx 5 passes checkHandover but is refused here. */
		if (idx >= dir->num || idx >= d->mscDir[IPS_COM_C2F].num) {
			refuse(dir, fnc, "Invalid buffer IDX");
			return;
		}
		routeFrame(d, idx, fnc);
	}
	/* answered frames count as taken */
	mbrHshTake(dir->pComCrtl);
}

static void serveChannel(MbrModuleData *d, unsigned ch, uint32_t v)
{
	if (ch == MBR_CH_IMG)
		serveImg(d, v);
	else
		serveMsc(d, v);
}

/* The event byte of channel ch arrived. */
static void onHandoverEvent(MbrModuleData *d, unsigned ch)
{
	IPS_COM_DIR *dir = chanDir(d, ch);
	uint32_t v;

	if (!mbrRunning(d)) {
		refuse(dir, chanFnc[ch], "!pThis->bInit || pThis->bExit");
		return;
	}
	v = mbrRegRead32(dir->pComCrtl);
	/* the late byte of a batch that was served before it came */
	if (!mbrHshPending(v) && d->servedAhead[ch] > 0) {
		/* Each late byte uses up one count. A byte that finds neither a pending batch nor a count
		   goes on to checkHandover and is refused there. */
		d->servedAhead[ch]--;
		ipsLogPrint(IPS_LOG_DEBUG, chanFnc[ch], "hand-over already served");
		return;
	}
	serveChannel(d, ch, v);
}

void exe_ZPD_EVENT_TYPE_F2C_NDA_IMG(MbrModuleData *d)
{
	onHandoverEvent(d, MBR_CH_IMG);
}

void exe_ZPD_EVENT_TYPE_F2C_NDA_MSC(MbrModuleData *d)
{
	onHandoverEvent(d, MBR_CH_MSC);
}

/* Serves channel ch when a hand-over is pending, ahead of its event byte. */
static void serveIfPending(MbrModuleData *d, unsigned ch, unsigned level)
{
	uint32_t v;

	/* Unlike onHandoverEvent, this leaves the register untouched when the broker is not running. */
	if (!mbrRunning(d))
		return;
	v = mbrRegRead32(chanDir(d, ch)->pComCrtl);
	if (!mbrHshPending(v))
		return;
	ipsLogPrint(level, chanFnc[ch], "hand-over pending without its event, serving it");
	serveChannel(d, ch, v);
	/* The byte of this batch may still come, and this count lets onHandoverEvent drop it. It rises
	   even if the batch was refused, since refusing clears hsh as well. */
	if (d->servedAhead[ch] < SERVED_AHEAD_MAX)
		d->servedAhead[ch]++;
}

static void appExit(MbrModuleData *d)
{
	const char *fnc = "pcieDrvReadThread";

	ipsLogPrint(IPS_LOG_INFO, fnc, "ZPD_EVENT_TYPE_APP_EXIT");
	mbrRegistryExitAll(d);
	/* The queue threads test bExit only after a receive returns, so each needs a message to get
	   out of its blocking receive. */
	ipsGenExitMsg(IPS_MQ_NAME_RX_MBR);
	ipsGenExitMsg(IPS_MQ_NAME_TX_MBR);
	mbrRequestExit(d, fnc);
}

void mbrHandleEvent(MbrModuleData *d, uint8_t ev)
{
	const char *fnc = "pcieDrvReadThread";
	int other = -1;		/* channel to look at besides the event's own */

	/* Every case except APP_EXIT takes hshLock and leaves it held for the checks and the unlock
	   after the switch; a new case that breaks out must do the same. */
	switch (ev) {
	case ZPD_EVENT_TYPE_F2C_NDA_IMG:
		pthread_mutex_lock(&d->hshLock);
		exe_ZPD_EVENT_TYPE_F2C_NDA_IMG(d);
		other = MBR_CH_MSC;
		break;
	case ZPD_EVENT_TYPE_F2C_NDA_MSC:
		pthread_mutex_lock(&d->hshLock);
		exe_ZPD_EVENT_TYPE_F2C_NDA_MSC(d);
		other = MBR_CH_IMG;
		break;
	case ZPD_EVENT_TYPE_APP_EXIT:
		appExit(d);
		return;
	case ZPD_EVENT_TYPE_C2F_DPR_IMG:
		ipsLogPrint(IPS_LOG_ERROR, fnc, "ZPD_EVENT_TYPE_C2F_DPR_IMG");
		pthread_mutex_lock(&d->hshLock);
		break;
	case ZPD_EVENT_TYPE_C2F_DPR_MSC:
		ipsLogPrint(IPS_LOG_ERROR, fnc, "ZPD_EVENT_TYPE_C2F_DPR_MSC");
		pthread_mutex_lock(&d->hshLock);
		break;
	default:
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Invalid ZPD_EVENT_TYPE: %d", ev);
		pthread_mutex_lock(&d->hshLock);
		break;
	}
	/* a lost byte of the other channel must not leave its batch waiting */
	if (other != MBR_CH_IMG)
		serveIfPending(d, MBR_CH_MSC, IPS_LOG_DEBUG);
	/* With other still -1 both tests hold, so an unexpected event byte leads to a look at both
	   channels. */
	if (other != MBR_CH_MSC)
		serveIfPending(d, MBR_CH_IMG, IPS_LOG_DEBUG);
	pthread_mutex_unlock(&d->hshLock);
}

void mbrHshWatchTick(MbrModuleData *d)
{
	unsigned ch;

	pthread_mutex_lock(&d->hshLock);
	for (ch = 0; ch < MBR_CH_COUNT; ch++) {
		uint32_t *reg = chanDir(d, ch)->pComCrtl;
		uint32_t v = mbrRegRead32(reg);

		/* A value seen for the first time may still have its event byte on the way, so it is only
		   remembered. If one check finds A and the next finds B, B is served at the third check at
		   the earliest, and only if it is still there unchanged. */
		if (mbrHshPending(v) && v == d->hshSeen[ch]) {
			serveIfPending(d, ch, IPS_LOG_WARNING);
			v = mbrRegRead32(reg);
		}
		/* Zero means nothing was pending; it cannot match later, because a pending value has its
		   hsh bit set. A batch that arrived during the serving above is remembered here as newly
		   seen. */
		d->hshSeen[ch] = mbrHshPending(v) ? v : 0;
	}
	pthread_mutex_unlock(&d->hshLock);
}

void *hshWatchThread(void *arg)
{
	MbrModuleData *d = arg;

	pthread_setname_np(pthread_self(), "MBR: HSHK");
	mbrWaitInit(d);
	while (!mbrExiting(d)) {
		mbrSleepMs(MBR_HSH_WATCH_MS);
		/* bExit may have been set during the sleep, so it is tested again before the registers are
		   touched. */
		if (mbrExiting(d))
			break;
		mbrHshWatchTick(d);
	}
	return NULL;
}

void *pcieDrvReadThread(void *arg)
{
	MbrModuleData *d = arg;
	uint8_t ev[MBR_DRV_EVENT_MAX];
	int quiet = 0;		/* a failing read is logged once per run of failures */
	ssize_t n, i;

	pthread_setname_np(pthread_self(), "MBR: PCIE");
	mbrWaitInit(d);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");
	for (;;) {
		n = read(d->drvFd, ev, sizeof(ev));
		/* An interrupted read is simply retried, without log line or pause. A result of 0 counts
		   as a failure, and errno is then logged as 0 because read did not set it. */
		if (n <= 0 && !(n < 0 && errno == EINTR)) {
			if (!quiet)
				ipsLogPrint(IPS_LOG_ERROR, __func__,
					    "driver read delivered no event (errno %d)",
					    n < 0 ? errno : 0);
			quiet = 1;
			/* the periodic check still serves hand-overs meanwhile */
			mbrSleepMs(10);
		}
		if (n > 0)
			quiet = 0;
		/* i is signed like n, so a failed read with n = -1 runs this loop zero times. */
		for (i = 0; i < n; i++)
			mbrHandleEvent(d, ev[i]);
		/* Tested only after the whole batch: hand-over bytes behind an APP_EXIT in the same read
		   are still handled, and onHandoverEvent refuses them because bExit is set. */
		if (mbrExiting(d))
			break;
	}
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "exit");
	return NULL;
}
