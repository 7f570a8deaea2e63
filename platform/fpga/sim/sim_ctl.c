/*
 * Control requests, each mapped onto one operation of the FPGA model (or
 * the event path for raised vectors and the hardware for registers).
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "kstub/kstub.h"
#include "fpga_model.h"
#include "sim_ctl.h"
#include "sim_daemon.h"
#include "sim_events.h"
#include "sim_files.h"
#include "sim_hw.h"
#include "zoq_pcie_drv_ioctl.h"

/* The path in a request payload, NUL-terminated into buf. */
static int payloadPath(const void *in, size_t inLen, char *buf, size_t cap)
{
	/* Rejecting inLen equal to cap keeps one byte for the terminator: with a buffer of
	   ZFS_PATH_MAX (4096) the longest accepted path is 4095 bytes. */
	if (inLen == 0 || inLen >= cap)
		return -EINVAL;
	memcpy(buf, in, inLen);
	buf[inLen] = '\0';
	/* A payload that starts with a NUL byte has a length but yields an empty path, so it is
	   refused too. */
	return strlen(buf) == 0 ? -EINVAL : 0;
}

/* Pixels of the requested source at the model's geometry; null pixels for
 * the generated pattern. */
static int loadImage(uint32_t src, const void *in, size_t inLen,
		     FpgaImage *img)
{
	char path[ZFS_PATH_MAX];
	uint8_t *px;
	int err;

	/* Set before any return, so the pattern source succeeds with null pixels and the caller can
	   pass the field to free. */
	img->pixels = NULL;
	if (src == ZFS_IMG_PATTERN)
		return 0;
	if (src != ZFS_IMG_BMP && src != ZFS_IMG_RAW)
		return -EINVAL;
	err = payloadPath(in, inLen, path, sizeof(path));
	if (err)
		return err;
	/* The cast makes the multiplication run in size_t instead of the narrower field type. */
	px = malloc((size_t)img->width * img->height);
	if (!px)
		return -ENOMEM;
	err = src == ZFS_IMG_BMP ?
		fpgaImageLoadBmp(path, px, img->width, img->height) :
		fpgaImageLoadRaw(path, px, img->width, img->height);
	if (err) {
		/* Freed here because imgPost returns at once on an error and never reaches its own free. */
		free(px);
		return err;
	}
	img->pixels = px;
	return 0;
}

static void imgPost(const ZfsMsg *req, const void *in, size_t inLen,
		    ZfsMsg *ans)
{
	FpgaModel *m = simModel();
	FpgaImage img;
	uint32_t first = 0;

	/* The geometry is read once, and the same width and height size the buffer, drive the loader
	   and go to the model with the pixels. */
	fpgaModelGeometry(m, &img.width, &img.height);
	ans->result = loadImage(req->arg[0], in, inLen, &img);
	if (ans->result)
		return;
	if (req->op == ZFS_CTL_IMG_POST) {
		/* A count of 0 posts one image. */
		ans->result = fpgaModelImgPost(m, &img,
					       req->arg[1] ? req->arg[1] : 1,
					       req->arg[2], req->arg[3], &first);
		ans->arg[0] = first;
	} else {
		ans->result = fpgaModelImgStream(m, &img, req->arg[1],
						 req->arg[2]);
	}
	/* Reached whether the model accepted the image or not; for the pattern source this is
	   free(NULL), which does nothing. */
	free((void *)img.pixels);
}

static void imgResult(const ZfsMsg *req, ZfsMsg *ans, void *out, size_t cap,
		      size_t *outLen)
{
	FpgaImgResult r;

	/* The newest-result request takes no wait time, so arg 0 matters only for ZFS_CTL_IMG_RESULT. */
	ans->result = req->op == ZFS_CTL_IMG_LAST ?
		fpgaModelImgLastResult(simModel(), &r) :
		fpgaModelImgResult(simModel(), req->arg[0], &r);
	if (ans->result)
		return;
	ans->arg[0] = r.index;
	ans->arg[1] = r.handshake;
	/* The full block length, even when the payload is cut to cap below, so a client can tell that
	   the block was truncated. */
	ans->arg[2] = r.length;
	*outLen = r.length < cap ? r.length : cap;
	memcpy(out, r.block, *outLen);
	/* A successful fetch hands the block over to this function, which must free it after copying. */
	free(r.block);
}

static void mscPost(const ZfsMsg *req, const void *in, size_t inLen,
		    ZfsMsg *ans)
{
	/* arg 4 bit 0: arg 5 goes into the header's PLL as it is */
	int32_t pll = (req->arg[4] & 1u) ? (int32_t)(req->arg[5] & 0xFFFFu) : -1;
	uint32_t slot = 0;

	/* pll is -1 unless the client supplied one. The 16-bit mask keeps a supplied value between 0
	   and 65535, so it can never be mistaken for -1: 0x12345 is passed as 0x2345. */
	ans->result = fpgaModelMscPost(simModel(), req->arg[0], req->arg[1],
				       req->arg[2], req->arg[3], in, inLen, pll,
				       &slot);
	ans->arg[0] = slot;
}

static void mscAnswer(const ZfsMsg *req, ZfsMsg *ans, void *out, size_t cap,
		      size_t *outLen)
{
	FpgaMscAnswer a;

	ans->result = fpgaModelMscAnswer(simModel(), req->arg[0], req->arg[1],
					 &a);
	if (ans->result)
		return;
	ans->arg[0] = a.slot;
	ans->arg[1] = a.pid;
	ans->arg[2] = a.sta;
	ans->arg[3] = a.cec;
	ans->arg[4] = a.pll;
	ans->arg[5] = a.descWord;
	*outLen = a.len < cap ? a.len : cap;
	memcpy(out, a.payload, *outLen);
	/* As with image results, the payload buffer belongs to this function once the call has
	   succeeded. */
	free(a.payload);
}

/* zoq0 as the host's network stack drives it. */
static void netStack(const ZfsMsg *req, const void *in, size_t inLen,
		     ZfsMsg *ans, void *out, size_t cap, size_t *outLen)
{
	struct net_device *dev;
	uint16_t proto = 0;
	long n;

	/* The driver stays entered from the lookup to the last use of dev, so module exit cannot
	   overlap either. */
	if (simDriverEnter()) {
		ans->result = -ESHUTDOWN;
		return;
	}
	dev = kstub_netdev_find("zoq0");
	if (!dev) {
		ans->result = -ENODEV;
	} else if (req->op == ZFS_CTL_NET_LINK) {
		ans->result = req->arg[0] ? kstub_netdev_open(dev)
					  : kstub_netdev_close(dev);
	} else if (req->op == ZFS_CTL_NET_XMIT) {
		ans->result = kstub_netdev_xmit(dev, in, inLen);
		/* Runs the work the transmit deferred while the driver is still entered, as simEvIoctl
		   does after an ioctl. */
		simHwSoftirq();
	} else {
		n = kstub_netdev_rx_pop(dev, out, cap, &proto);
		/* The frame length travels as the payload length, so a successful result is 0 and not n. */
		ans->result = n < 0 ? (int32_t)n : 0;
		ans->arg[0] = proto;
		*outLen = n > 0 ? (size_t)n : 0;
	}
	/* Every branch after a successful enter ends here, the missing device included. */
	simDriverLeave();
}

static int regOffsetOk(uint32_t off)
{
	/* Registers are reached as aligned 32-bit words: offset 8 passes, while 6 fails because it
	   leaves a remainder of 2. */
	return off % 4u == 0 && off < ZPD_BAR0_LEN;
}

/* Changes the bits in mask, as the FPGA's own logic would. */
static uint32_t regUpdate(uint32_t off, uint32_t mask, uint32_t val)
{
	/* Bits outside mask keep their old value: with 0xF0 in the register, mask 0x0F and val 0x35,
	   the result is 0xF5. */
	uint32_t v = (simHwRegRead(off) & ~mask) | (val & mask);

	simHwRegWrite(off, v);
	return v;
}

/* Some cases, such as ZFS_CTL_APP_EXIT and the statistics, never touch ans->result, so the caller
   must pass an answer already set to success. */
void simCtlServe(const ZfsMsg *req, const void *in, size_t inLen,
		 ZfsMsg *ans, void *out, size_t cap, size_t *outLen)
{
	FpgaModel *m = simModel();
	FpgaModelStats st;

	*outLen = 0;
	switch (req->op) {
	case ZFS_CTL_IMG_POST:
	case ZFS_CTL_IMG_STREAM:
		imgPost(req, in, inLen, ans);
		break;
	case ZFS_CTL_IMG_RESULT:
	case ZFS_CTL_IMG_LAST:
		imgResult(req, ans, out, cap, outLen);
		break;
	case ZFS_CTL_IMG_GEOMETRY:
		ans->result = fpgaModelSetGeometry(m, req->arg[0], req->arg[1]);
		break;
	case ZFS_CTL_MSC_POST:
		mscPost(req, in, inLen, ans);
		break;
	case ZFS_CTL_MSC_ANSWER:
		mscAnswer(req, ans, out, cap, outLen);
		break;
	case ZFS_CTL_APP_EXIT:
		simEvRaise(ZPD_MSI_APP_EXIT);
		break;
	case ZFS_CTL_RAISE:
		/* Vector ZPD_MSI_APP_EXIT is accepted here as well and sets the same latch as
		   ZFS_CTL_APP_EXIT. */
		if (req->arg[0] >= ZPD_MSI_COUNT)
			ans->result = -EINVAL;
		else
			simEvRaise(req->arg[0]);
		break;
	case ZFS_CTL_REG_READ:
		if (!regOffsetOk(req->arg[0]))
			ans->result = -EINVAL;
		else
			ans->arg[0] = simHwRegRead(req->arg[0]);
		break;
	case ZFS_CTL_REG_WRITE:
		if (!regOffsetOk(req->arg[0]))
			ans->result = -EINVAL;
		else
			ans->arg[0] = regUpdate(req->arg[0], req->arg[2],
						req->arg[1]);
		break;
	case ZFS_CTL_FPGA_READY:
		fpgaModelSetReady(m, req->arg[0] != 0);
		break;
	case ZFS_CTL_NET_SEND:
		ans->result = fpgaModelNetSend(m, in, inLen);
		break;
	case ZFS_CTL_NET_RECV:
		ans->result = fpgaModelNetRecv(m, req->arg[0], out, cap, outLen);
		break;
	case ZFS_CTL_NET_LINK:
	case ZFS_CTL_NET_XMIT:
	case ZFS_CTL_NET_STACK_RX:
		netStack(req, in, inLen, ans, out, cap, outLen);
		break;
	case ZFS_CTL_STATS:
		fpgaModelStats(m, &st);
		ans->arg[0] = st.imgPosted;
		ans->arg[1] = st.imgRefused;
		ans->arg[2] = st.results;
		ans->arg[3] = st.mscAnswers;
		/* This counter comes from the event path, not from the model's statistics. */
		ans->arg[4] = simEvReraised();
		ans->arg[5] = st.imgHeld;
		break;
	case ZFS_CTL_WAITS:
		fpgaModelStats(m, &st);
		ans->arg[0] = simEvReadsBlocked();
		ans->arg[1] = simFilesOpening();
		ans->arg[2] = st.streamDue;
		break;
	default:
		/* Device operations such as ZFS_OP_READ would also end up here, since only control
		   requests have a case. */
		ans->result = -ENOSYS;
		break;
	}
}
