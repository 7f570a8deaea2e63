/*
 * Images left behind by an earlier run of the manager.
 *
 * A manager killed in the middle of a stream holds the image it was
 * processing, and the broker goes on queueing IMG_READY for every image the
 * FPGA hands over meanwhile; the start-up drain drops those messages. Each
 * of these buffers keeps its owner bit for good, and once all are held
 * acquisition stops. Which of the other held buffers are the HTTP image
 * server's own is not known here, so they go the way of a processed image:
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

/* Hands image i on to the server, or straight back without the broker. */
static void handOn(IPS_COM_DIR *f2c, uint32_t i)
{
	ipsLogPrint(IPS_LOG_WARNING, "ipmHandOnLeftoverImages",
		    "Image[%d] left by an earlier run goes to the HTTP image server", (int)i);
	if (ipmSendDbEnter(i))
		ipmDescClearOwner(f2c, i);
}

/* What the drain of the receive queue gives back and leaves. */
struct queuedImages {
	IPS_COM_DIR *f2c;
	uint8_t *held;
	unsigned n;
};

/* An image whose IMG_READY still waits was never processed, so the server
 * never had it: straight back to the FPGA. */
static void takeBackQueued(const IpsMsg *msg, size_t len, void *ctx)
{
	struct queuedImages *q = ctx;
	uint32_t i;

	(void)len;
	if (msg->hdr.eType != IPS_EVENT_TYPE_IMG_READY ||
	    ipsMsgGetImgBufIdx(msg, &i) || i >= q->f2c->num || !ipsComBufHeld(q->f2c, i))
		return;
	ipsLogPrint(IPS_LOG_WARNING, "ipmHandOnLeftoverImages",
		    "Image[%d] queued for an earlier run goes back to the FPGA", (int)i);
	ipmDescClearOwner(q->f2c, i);
	q->held[i] = 0;
	q->n++;
}

unsigned ipmHandOnLeftoverImages(IpmModuleData *d)
{
	IPS_COM_DIR *f2c = &d->imgDir[IPS_COM_F2C];
	IPS_COM_DIR *c2f = &d->imgDir[IPS_COM_C2F];
	uint8_t held_[IPS_COM_DIR_BUF_MAX] = { 0 };
	struct queuedImages q = { f2c, held_, 0 };
	unsigned n;
	uint32_t i, last;

	/* held now and not being announced: the broker announced it before */
	for (i = 0; i < f2c->num && i < IPS_COM_DIR_BUF_MAX; i++)
		held_[i] = ipsComBufHeld(f2c, i) && !announcing(f2c, i);

	ipsMsgRxDrain(d->rxMq, takeBackQueued, &q);
	n = q.n;

	/*
	 * The rest is the server's (the image it serves and one it sends) or
	 * the one the earlier run was processing. The last result handed over
	 * names the image the server took last: it goes first, so that the
	 * server keeps it rather than releasing it to the FPGA before it is
	 * named again.
	 */
	last = c2f->pComCrtl ? ipsShmRead32(c2f->pComCrtl) >> ZPD_HSH_IDX_SHIFT : f2c->num;
	if (last < f2c->num && held_[last]) {
		handOn(f2c, last);
		held_[last] = 0;
		n++;
	}
	for (i = 0; i < f2c->num && i < IPS_COM_DIR_BUF_MAX; i++) {
		if (held_[i]) {
			handOn(f2c, i);
			n++;
		}
	}
	return n;
}
