/*
 * The receive thread: IMG_DBENTER makes an image current, IMG_ACQCONFIG
 * replaces the acquisition block and the JPEG output buffer, PROCESS_EXIT
 * stops the module.
 */
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "buf_shuffle.h"
#include "jpeg_encode.h"
#include "kept_state.h"
#include "rx_thread.h"

void exe_IPS_EVENT_TYPE_IMG_DBENTER(HttpdbModuleData *d, const IpsMsg *msg)
{
	uint32_t index;
	int valid = ipsMsgGetImgBufIdx(msg, &index) == 0;

	/* off the queue, the image is known only here: kept first, so that a
	 * kill from now on loses nothing */
	if (valid)
		httpdbKeptEntering(d, index);
	ipsLogPrint(IPS_LOG_INFO, "rxMqReceiveThread", "IPS_EVENT_TYPE_IMG_DBENTER mid:%d",
		    msg->hdr.txMid);
	if (!valid) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid Img Buffer IDX");
		return;
	}
	pointer_update(d, index, SLOT_SET, 0, SLOT_KEEP);
	httpdbKeptEntered(d);
}

/*
 * A zeroed JPEG output buffer for the encoder's worst case of a
 * width x height image, or null (no image size: no buffer).
 */
static uint8_t *newJpegOutputBuffer(const uint8_t *acq, uint32_t *size)
{
	unsigned width = acqConfigU16(acq, ACQ_CONFIG_OFF_WIDTH);
	unsigned height = acqConfigU16(acq, ACQ_CONFIG_OFF_HEIGHT);
	uint8_t *buf = NULL;

	*size = 0;
	if (width == 0 || height == 0)
		return NULL;
	*size = httpdbJpegWorstCase(width, height);
	if (*size)
		buf = calloc(1, *size);
	if (!buf)
		ipsLogPrint(IPS_LOG_ERROR, "exe_IPS_EVENT_TYPE_IMG_ACQCONFIG",
			    "cannot allocate %d*%d=%u bytes for the JPG output buffer!",
			    (int)width, (int)height, width * height);
	return buf;
}

void exe_IPS_EVENT_TYPE_IMG_ACQCONFIG(HttpdbModuleData *d, const IpsMsg *msg)
{
	const uint8_t *acq = msg->acqConfig.config;
	unsigned version = acqConfigU16(acq, 0);
	uint8_t *newBuf = NULL, *freeNow = NULL;
	uint32_t newSize = 0;

	ipsLogPrint(IPS_LOG_INFO, "rxMqReceiveThread", "IPS_EVENT_TYPE_IMG_ACQCONFIG mid:%d",
		    msg->hdr.txMid);
	if (version == ACQ_CONFIG_VERSION_100)
		newBuf = newJpegOutputBuffer(acq, &newSize);
	if (bufShufLock(d)) {
		free(newBuf);
		return;
	}
	/*
	 * The current image goes; an image in flight stays until its request
	 * ends, which releases it then (the request still reads it).
	 */
	pointer_update_locked(d, 0, SLOT_CLEAR, 0, SLOT_KEEP);
	memcpy(d->acqConfig, acq, sizeof(d->acqConfig));
	httpdbKeptAcqConfig(d);
	if (version == ACQ_CONFIG_VERSION_100) {
		freeNow = d->jpegOutputBuffer;
		if (d->jpegInUse && !d->jpegRetired) {
			/* a response still sends from it */
			d->jpegRetired = freeNow;
			freeNow = NULL;
		}
		d->jpegOutputBuffer = newBuf;
		d->jpegOutputSize = newSize;
	} else {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "image acq config version: unknown version %d!\n", (int)version);
	}
	bufShufUnlock(d);
	free(freeNow);
}

static int exitRequested(HttpdbModuleData *d)
{
	return __atomic_load_n(&d->bExit, __ATOMIC_ACQUIRE) != 0;
}

/*
 * Waits until a message is in the queue, then takes it. The kernel hands a
 * message sent to a receiver asleep in mq_receive straight to it, and a
 * kill before that receiver runs again loses the message and its image;
 * taken by a running thread, an image is kept a few steps later.
 */
static int receive(HttpdbModuleData *d, IpsMsg *msg, size_t *len)
{
	struct pollfd p = { .fd = (int)d->rxMq, .events = POLLIN };

	while (poll(&p, 1, -1) < 0)
		if (errno != EINTR)
			return 1;
	return ipsMsgRxNoBlocking(d->rxMq, msg, len, 0);
}

/* One message; nonzero once PROCESS_EXIT arrived. */
static int handleMessage(HttpdbModuleData *d)
{
	IpsMsg msg;
	size_t len = 0;

	if (receive(d, &msg, &len)) {
		ipsLogPrint(IPS_LOG_WARNING, "rxMqReceiveThread", "Invalid IPS MSG Received");
		return 0;
	}
	if (msg.hdr.txMid > IPS_MID_MAX) {
		ipsLogPrint(IPS_LOG_ERROR, "rxMqReceiveThread", "Invalid IPSM ID:%d",
			    msg.hdr.txMid);
		return 0;
	}
	switch (msg.hdr.eType) {
	case IPS_EVENT_TYPE_IMG_DBENTER:
		exe_IPS_EVENT_TYPE_IMG_DBENTER(d, &msg);
		return 0;
	case IPS_EVENT_TYPE_IMG_ACQCONFIG:
		exe_IPS_EVENT_TYPE_IMG_ACQCONFIG(d, &msg);
		return 0;
	case IPS_EVENT_TYPE_PROCESS_EXIT:
		ipsLogPrint(IPS_LOG_INFO, "rxMqReceiveThread",
			    "IPS_EVENT_TYPE_PROCESS_EXIT mid:%d", msg.hdr.txMid);
		__atomic_store_n(&d->bExit, 1, __ATOMIC_RELEASE);
		return 1;
	default:
		ipsLogPrint(IPS_LOG_ERROR, "rxMqReceiveThread", "Invalid event type: %d",
			    msg.hdr.eType);
		return 0;
	}
}

void *rxMqReceiveThread(void *arg)
{
	HttpdbModuleData *d = arg;
	const uint8_t wake = 1;

	pthread_setname_np(pthread_self(), "HTTPDB: MQ");
	ipsWaitUntilStatusTrue(&d->bInit, &d->mutexCond, &d->cond);
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "start");

	while (!exitRequested(d))
		if (handleMessage(d))
			break;

	/* wake the HTTP loop, which then sees bExit */
	if (write(d->ctrl_pipe[1], &wake, 1) < 1)
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "cannot send exit signal through ctrl_pipe: %s", strerror(errno));
	ipsLogPrint(IPS_LOG_DEBUG, __func__, "exit");
	return NULL;
}
