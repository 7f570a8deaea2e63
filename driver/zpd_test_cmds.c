// SPDX-License-Identifier: GPL-2.0
/*
 * zoq_pcie_drv: test and dump ioctls. They inject the hand-overs and
 * interrupts the FPGA would raise, so that the broker and the network stack
 * can be exercised without FPGA traffic.
 */
#include <linux/dma-mapping.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/rtnetlink.h>
#include <linux/skbuff.h>
#include <linux/string.h>

#include "zoq_pcie_drv.h"
#include "zpd_regs.h"

// Plays the FPGA's part in a hand-over: it prepares descriptors or frames, publishes sequence,
// count and index in the handshake register and then raises the vector, so that the regular
// handlers do the rest. zpdTestIrq selects the action by vector number, zpdTestMscFrames builds
// whole MSC frames, and zpdDumpBuffer only reads memory and prints it. The entry points refuse to
// run without a probed device. They rely on ioctls being serialised, as the sequence counters and
// the dump buffer have no lock.
#define ZPD_DUMP_MAX		512
#define ZPD_TEST_MSC_PID	0xAABBCCDDu

static const char zpdTestText[] =
	"Das ist ein Test: 1234567890....abcdefghijklmnopqrstuvwxyz....ende";

/* Sequence counters of the test hand-overs; 1 matches the first poll. */
static u8 netTestSeq = 1;
static u8 imgTestSeq = 1;

// Belongs with zpdNetResetCounters: the receive path then expects sequence 1 again, and a
// differing number counts as a sequence error.
void zpdTestCmdsReset(void)
{
	netTestSeq = 1;
	imgTestSeq = 1;
}

/* With the poll disabled: the buffers belong to the CPU for the write. */
static long zpdTestNetFill(u32 idx)
{
	struct ComChanDir *d = zpdDir(ZPD_CHAN_NET, ZPD_DIR_F2C);
	struct device *dev = &pPciDrv->pdev->dev;
	// All are longer than the 14-byte Ethernet header; a shorter length would be counted as an
	// error by zpdRxEntry and not passed up.
	static const u32 lens[] = { 16, 32, 48 };
	unsigned int i;

	for (i = 0; i < ARRAY_SIZE(lens); i++) {
		struct BufferObj *o = &d->buffers[i];
		struct DescEntry *desc = zpdDesc(d, i);

		if (!o->skb)
			return -EINVAL;
		dma_sync_single_for_cpu(dev, o->busAddr, o->size,
					DMA_FROM_DEVICE);
		// Copies 66 bytes without the terminator, more than the longest announced length of 48, so
		// no frame carries stale bytes.
		memcpy(o->skb->data, zpdTestText, sizeof(zpdTestText) - 1);
		dma_sync_single_for_device(dev, o->busAddr, o->size,
					   DMA_FROM_DEVICE);
		zpdDescSetCtrl(desc, (zpdDescCtrl(desc) & ~ZPD_DESC_LEN_MASK) |
				     (lens[i] << ZPD_DESC_LEN_SHIFT));
	}
	if (idx >= d->num)
		return -EINVAL;
	// The 8-bit counter wraps from 255 to 0, just as the expected value in the receive path does.
	zpdHshPublish(d, netTestSeq++, ARRAY_SIZE(lens), idx);
	return 0;
}

/*
 * Under RTNL zoq0 cannot close (and free the receive buffers) meanwhile;
 * with NAPI disabled the poll cannot run on them.
 */
static long zpdTestNetRx(u32 idx)
{
	struct ZpdModuleData *md = pPciDrv;
	long ret = 0;

	rtnl_lock();
	/* without receive buffers there is nothing to fill */
	if (!md->netRegistered || !netif_running(md->netDev)) {
		printk(KERN_ALERT "%s: %s is down, receive test skipped\n",
		       ZPD_DRIVER_NAME, ZPD_NET_IF_NAME);
		// Leaves ret at 0, so a closed interface is reported as success.
		goto out;
	}
	// Under RTNL a running interface has NAPI enabled. Disabling it a second time would wait
	// forever, so this must stay behind the check above.
	napi_disable(&md->napi);
	ret = zpdTestNetFill(idx);
	napi_enable(&md->napi);
	if (ret == 0) {
		// A poll scheduled while the vector is raised runs as soon as bottom halves are enabled
		// again.
		local_bh_disable();
		zpdRaiseVector(ZPD_MSI_NET_F2C);
		local_bh_enable();
	}
out:
	rtnl_unlock();
	return ret;
}

static long zpdTestImg(u32 idx)
{
	struct ComChanDir *d = zpdDir(ZPD_CHAN_IMG, ZPD_DIR_F2C);
	struct DescEntry *desc;

	if (idx >= d->num || !d->descTab.kAddr)
		return -EINVAL;
	desc = zpdDesc(d, idx);
	// Announces a full buffer and sets the owner bit; the buffer's contents are left as they are.
	zpdDescSetCtrl(desc, (zpdDescCtrl(desc) & ZPD_DESC_KEEP_BITS) |
			     (d->bufSize << ZPD_DESC_LEN_SHIFT) |
			     ZPD_DESC_OWNER);
	zpdHshPublish(d, imgTestSeq++, 1, idx);
	zpdRaiseVector(ZPD_MSI_IMG_F2C);
	return 0;
}

long zpdTestIrq(const ZpdIoctlArg *arg)
{
	u32 vector = arg->w[0];
	u32 idx = arg->w[1];
	struct ComChanDir *c2f;

	if (vector >= ZPD_MSI_COUNT)
		return -EINVAL;
	if (!pPciDrv->probed)
		return -EINVAL;

	switch (vector) {
	case ZPD_MSI_NET_F2C:
		return zpdTestNetRx(idx);
	case ZPD_MSI_IMG_F2C:
		return zpdTestImg(idx);
	case ZPD_MSI_NET_C2F:
		c2f = zpdDir(ZPD_CHAN_NET, ZPD_DIR_C2F);
		// c2fNetTxFnc returns early while the pending bit is set, so it is cleared first, as if
		// the FPGA had taken the batch.
		zpdRegUpdate(c2f->hshReg, ZPD_HSH_PENDING, 0);
		zpdRaiseVector(vector);
		return 0;
	default:
		zpdRaiseVector(vector);
		return 0;
	}
}

// Writes a little-endian header and the payload; the caller must ensure that both fit the buffer.
// With mid 3, fid 5 and oid 9, byte 4 is 0x18 | 2 = 0x1A and byte 5 is 0x80 | 9 = 0x89, as fid is
// split across the two.
static void zpdWriteMscFrame(u8 *buf, u32 mid, u32 fid, u32 oid, u32 pll,
			     const u8 *payload)
{
	buf[0] = ZPD_TEST_MSC_PID & 0xFF;
	buf[1] = (ZPD_TEST_MSC_PID >> 8) & 0xFF;
	buf[2] = (ZPD_TEST_MSC_PID >> 16) & 0xFF;
	buf[3] = (ZPD_TEST_MSC_PID >> 24) & 0xFF;
	buf[4] = ((mid & 0x1F) << 3) | ((fid >> 1) & 0x07);
	buf[5] = ((fid & 1) << 7) | (oid & 0x7F);
	buf[6] = pll & 0xFF;
	buf[7] = (pll >> 8) & 0xFF;
	memcpy(buf + ZPD_MSC_HEADER_SIZE, payload, pll);
}

long zpdTestMscFrames(const ZpdIoctlArg *arg)
{
	struct ComChanDir *f2c = zpdDir(ZPD_CHAN_MSC, ZPD_DIR_F2C);
	struct ComChanDir *c2f = zpdDir(ZPD_CHAN_MSC, ZPD_DIR_C2F);
	const u8 *block = (const u8 *)arg->w;
	u32 first = block[ZPD_TEST_MSC_FIRST_OFS];
	u32 count = block[ZPD_TEST_MSC_COUNT_OFS];
	u32 pll = block[ZPD_TEST_MSC_PLL_OFS] |
		  (block[ZPD_TEST_MSC_PLL_OFS + 1] << 8);
	u32 i;

	if (!pPciDrv->probed || !f2c->descTab.kAddr)
		return -EINVAL;
	/* the payload must come from the block and the frame fit a buffer */
	if (pll > ZPD_TEST_MSC_DATA_MAX ||
	    pll + ZPD_MSC_HEADER_SIZE > f2c->bufSize)
		return -EINVAL;

	// Both values come from single bytes, so the sum cannot overflow.
	for (i = first; i < first + count; i++) {
		if (i >= f2c->num)
			continue;
		zpdWriteMscFrame(f2c->buffers[i].kAddr, arg->w[0], arg->w[1],
				 arg->w[2], pll, block + ZPD_TEST_MSC_DATA_OFS);
	}
	zpdRegUpdate(c2f->hshReg, ZPD_HSH_PENDING, 0);
	// Continues from the sequence in the register instead of a counter; zpdHshPublish keeps the
	// low 8 bits, so 255 is followed by 0.
	zpdHshPublish(f2c, zpdHshSeq(zpdRegRead(f2c->hshReg)) + 1, count,
		      first);
	zpdRaiseVector(ZPD_MSI_MSC_F2C);
	return 0;
}

// Subtracting instead of adding ofs and len avoids wraparound with a huge len. For size 0x1000 and
// ofs 0xFF0, 0x10 bytes remain, so a len of 0x20 fails.
static bool zpdRangeOk(u32 size, u32 ofs, u32 len)
{
	return ofs < size && len <= size - ofs;
}

long zpdDumpBuffer(const ZpdIoctlArg *arg)
{
	static u8 dumpBuf[ZPD_DUMP_MAX];	/* ioctls are serialised */
	struct ZpdModuleData *md = pPciDrv;
	struct BufferObj *o;
	u32 h = arg->w[0];
	u32 len = arg->w[1];
	u32 ofs = arg->w[2];
	// Only the output is capped: a len of 600 prints 512 bytes, yet all 600 must lie inside the
	// buffer.
	u32 n = min_t(u32, len, ZPD_DUMP_MAX);

	if (!md->probed || h == 0)
		return -EINVAL;
	if (h == md->bar0.hnd) {
		if (!zpdRangeOk(md->bar0.size, ofs, len))
			return -EINVAL;
		memcpy_fromio(dumpBuf, (u8 __iomem *)md->bar0.ioAddr + ofs, n);
	} else {
		o = searchBufferObj(h);
		if (!o || !zpdRangeOk(o->size, ofs, len))
			return -EINVAL;
		memcpy(dumpBuf, (u8 *)o->kAddr + ofs, n);
	}
	printk(KERN_ALERT "\n");
	dumpStream("CPU/Kernel RAM", dumpBuf, n);
	return 0;
}
