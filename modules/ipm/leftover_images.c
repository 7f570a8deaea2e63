/*
 * Images left behind by an earlier run of the manager.
 *
 * A manager killed in the middle of a stream holds the image it was
 * processing, and the broker goes on queueing IMG_READY for every image the
 * FPGA hands over meanwhile; the start-up drain drops those messages. Each
 * of these buffers keeps its owner bit for good, and once all are held
 * acquisition stops. Which held buffers are the HTTP image server's own is
 * not known here, so every held buffer goes the way of a processed image:
 * to the server, whose reference counting takes an image it already holds
 * as the same image, and which releases each one through the broker.
 */
#include "img_ready.h"
#include "ipm_regs.h"
#include "leftover_images.h"

/* Buffers the broker may still announce: those of a pending hand-over. */
static int announcing(const IPS_COM_DIR *f2c, uint32_t i)
{
	uint32_t h, first, num;

	if (!ipmHshPending(f2c))
		return 0;
	h = ipsShmRead32(f2c->pComCrtl);
	first = h >> ZPD_HSH_IDX_SHIFT;
	num = (h >> ZPD_HSH_NUM_SHIFT) & 0xFFu;
	return ((i + f2c->num - first) % f2c->num) < num;
}

static int held(const IPS_COM_DIR *f2c, uint32_t i)
{
	return f2c->descTab && (ipsShmRead32(&f2c->descTab[2 * i + 1]) & ZPD_DESC_OWNER);
}

unsigned ipmHandOnLeftoverImages(IpmModuleData *d)
{
	IPS_COM_DIR *f2c = &d->imgDir[IPS_COM_F2C];
	uint8_t leftover[IPS_COM_DIR_BUF_MAX] = { 0 };
	struct mq_attr attr;
	unsigned n = 0;
	uint32_t i;
	long k;
	IpsMsg msg;

	/* held now and not being announced: the broker announced it before,
	 * so its IMG_READY is in the queue or was taken by the earlier run */
	for (i = 0; i < f2c->num && i < IPS_COM_DIR_BUF_MAX; i++)
		leftover[i] = held(f2c, i) && !announcing(f2c, i);
	/* what the queue holds was announced since: the earlier run's too;
	 * only what was pending at the start, as every drain */
	if (mq_getattr(d->rxMq, &attr) != 0)
		attr.mq_curmsgs = 0;
	for (k = 0; k < attr.mq_curmsgs; k++) {
		if (ipsMsgRxNoBlocking(d->rxMq, &msg, NULL, 1) != 0)
			break;
		if (msg.hdr.eType == IPS_EVENT_TYPE_IMG_READY &&
		    ipsMsgGetImgBufIdx(&msg, &i) == 0 && i < f2c->num && held(f2c, i))
			leftover[i] = 1;
	}

	for (i = 0; i < f2c->num && i < IPS_COM_DIR_BUF_MAX; i++) {
		if (!leftover[i])
			continue;
		ipsLogPrint(IPS_LOG_WARNING, __func__,
			    "Image[%d] left by an earlier run goes to the HTTP image server",
			    (int)i);
		/* without the broker's queue, straight back to the FPGA */
		if (ipmSendDbEnter(i))
			ipmDescClearOwner(f2c, i);
		n++;
	}
	return n;
}
