// SPDX-License-Identifier: GPL-2.0
/*
 * zoq_pcie_drv: the six channel directions, their DMA buffers, descriptor
 * tables and rings, and the object handles user space maps them by.
 */
#include <linux/dma-mapping.h>
#include <linux/kernel.h>
#include <linux/string.h>

#include "zoq_pcie_drv.h"
#include "zoq_compat.h"
#include "zpd_regs.h"

/* Object-handle counter: never reset while the module is loaded. */
static u32 hnd = 1;

/* Module start: the counter begins at 1 for each load. */
void zpdHndReset(void)
{
	hnd = 1;
}

// Returns the old value and then advances, so the first object after zpdHndReset gets 1 and 0
// stays free to mean "none".
u32 zpdNextHnd(void)
{
	return hnd++;
}

// Indexed by channel, then direction, in the same order as zpdRingRegs and the cfg table in
// zpdChannelsDescribe; the three must change together.
static const char *const zpdDirNames[ZPD_CHAN_NUM][ZPD_DIR_NUM] = {
	{ "NET.F2C", "NET.C2F" },
	{ "IMG.F2C", "IMG.C2F" },
	{ "MSC.F2C", "MSC.C2F" },
};

static const u32 zpdRingRegs[ZPD_CHAN_NUM][ZPD_DIR_NUM] = {
	{ ZPD_REG_NET_F2C_RING, ZPD_REG_NET_C2F_RING },
	{ ZPD_REG_IMG_F2C_RING, ZPD_REG_IMG_C2F_RING },
	{ ZPD_REG_MSC_F2C_RING, ZPD_REG_MSC_C2F_RING },
};

// Allocation and release both ask this, so an IMG direction gets neither ringManInit nor
// ringManFree.
static bool zpdHasRing(const struct ComChanDir *d)
{
	return d->chan != ZPD_CHAN_IMG;
}

// Must run before zpdChannelsAlloc, which takes the counts, sizes and register addresses from
// here.
void zpdChannelsDescribe(struct ZpdModuleData *md)
{
	const ZpdDrvCfgPara *c = &md->cfg;
	const u32 cfg[ZPD_CHAN_NUM][ZPD_DIR_NUM][2] = {
		{ { c->netF2cNum, c->netF2cSize }, { c->netC2fNum, c->netC2fSize } },
		{ { c->imgF2cNum, c->imgF2cSize }, { c->imgC2fNum, c->imgC2fSize } },
		{ { c->mscF2cNum, c->mscF2cSize }, { c->mscC2fNum, c->mscC2fSize } },
	};
	unsigned int ch, dir;

	for (ch = 0; ch < ZPD_CHAN_NUM; ch++) {
		for (dir = 0; dir < ZPD_DIR_NUM; dir++) {
			struct ComChanDir *d = &md->chan[ch].dir[dir];
			u32 reg = zpdRingRegs[ch][dir];

			d->num = cfg[ch][dir][0];
			d->bufSize = cfg[ch][dir][1];
			strscpy(d->name, zpdDirNames[ch][dir], sizeof(d->name));
			d->dir = dir;
			d->chan = ch;
			d->ringSizeReg = zpdBarReg(reg);
			d->descTabReg = zpdBarReg(reg + ZPD_REG_DESC_TAB_OFS);
			d->hshReg = zpdBarReg(reg + ZPD_REG_HSH_OFS);
		}
	}
}

static int zpdAllocCoherent(struct ZpdModuleData *md, struct BufferObj *o,
			    u32 size)
{
	// The handle is drawn before the allocation, so a failed attempt still uses one up.
	// searchBufferObj does not find such an object because its kAddr is NULL.
	o->hnd = zpdNextHnd();
	o->size = size;
	o->kAddr = zpd_dma_zalloc_coherent(&md->pdev->dev, size, &o->busAddr,
					   GFP_KERNEL);
	if (!o->kAddr) {
		printk(KERN_ALERT "%s: no DMA memory for %u bytes\n",
		       ZPD_DRIVER_NAME, size);
		return 1;
	}
	return 0;
}

// Stops at the first failure and keeps what it already got; releaseAllComChannels later finds
// those pieces by their kAddr.
static int zpdDirAlloc(struct ZpdModuleData *md, struct ComChanDir *d)
{
	unsigned int i;

	if (d->chan != ZPD_CHAN_NET) {
		for (i = 0; i < d->num; i++)
			if (zpdAllocCoherent(md, &d->buffers[i], d->bufSize))
				return 1;
		// The loop draws handles in sequence: with 5 next and 4 buffers, the range is 5 to 8 and
		// the descriptor table gets 9.
		d->objHndRange[0] = d->buffers[0].hnd;
		d->objHndRange[1] = d->buffers[d->num - 1].hnd;
	}

	if (zpdAllocCoherent(md, &d->descTab, d->num * ZPD_DESC_ENTRY_SIZE))
		return 1;
	// No NET buffers were allocated above, so a NET entry receives whatever busAddr its BufferObj
	// already holds.
	for (i = 0; i < d->num; i++)
		zpdDescSetAddr(zpdDesc(d, i), lower_32_bits(d->buffers[i].busAddr));

	zpdRegWrite(d->descTabReg, lower_32_bits(d->descTab.busAddr));
	// The count goes into an 8-bit field, which ZPD_MAX_BUFS (128) fits.
	zpdRegUpdate(d->ringSizeReg, 0xFFu << ZPD_RING_NUM_SHIFT,
		     d->num << ZPD_RING_NUM_SHIFT);

	if (zpdHasRing(d) && ringManInit(&d->ring, d->num, d->name)) {
		printk(KERN_ALERT "%s: ring %s not set up\n", ZPD_DRIVER_NAME,
		       d->name);
		return 1;
	}
	return 0;
}

int zpdChannelsAlloc(struct ZpdModuleData *md)
{
	unsigned int ch, dir;

	// A direction with no buffers is skipped as a whole; zpdDirAlloc would otherwise index
	// buffers[num - 1] with num 0.
	for (ch = 0; ch < ZPD_CHAN_NUM; ch++)
		for (dir = 0; dir < ZPD_DIR_NUM; dir++)
			if (md->chan[ch].dir[dir].num &&
			    zpdDirAlloc(md, &md->chan[ch].dir[dir]))
				return 1;
	return 0;
}

static void zpdFreeCoherent(struct ZpdModuleData *md, struct BufferObj *o)
{
	if (o->kAddr)
		dma_free_coherent(&md->pdev->dev, o->size, o->kAddr, o->busAddr);
	// With kAddr cleared, a second call frees nothing and searchBufferObj no longer matches the
	// object.
	o->kAddr = NULL;
	o->busAddr = 0;
	o->size = 0;
}

void releaseAllComChannels(struct ZpdModuleData *md)
{
	unsigned int ch, dir, i;

	for (ch = 0; ch < ZPD_CHAN_NUM; ch++) {
		for (dir = 0; dir < ZPD_DIR_NUM; dir++) {
			struct ComChanDir *d = &md->chan[ch].dir[dir];

			// Walks the whole array rather than num, so a partly filled direction is released too.
			for (i = 0; i < ZPD_MAX_BUFS; i++) {
				if (!d->buffers[i].kAddr)
					continue;
				zpdFreeCoherent(md, &d->buffers[i]);
				memset(&d->buffers[i], 0, sizeof(d->buffers[i]));
			}
			zpdFreeCoherent(md, &d->descTab);
			if (zpdHasRing(d))
				ringManFree(&d->ring);
		}
	}
}

/* A buffer or descriptor table by handle; handle 0 names nothing. */
struct BufferObj *searchBufferObj(u32 h)
{
	unsigned int ch, dir, i;

	if (h == 0)
		return NULL;
	for (ch = 0; ch < ZPD_CHAN_NUM; ch++) {
		for (dir = 0; dir < ZPD_DIR_NUM; dir++) {
			struct ComChanDir *d = zpdDir(ch, dir);

			// The second bound keeps the scan inside the array whatever num says.
			for (i = 0; i < d->num && i < ZPD_MAX_BUFS; i++)
				if (d->buffers[i].hnd == h && d->buffers[i].kAddr)
					return &d->buffers[i];
			if (d->descTab.hnd == h && d->descTab.kAddr)
				return &d->descTab;
		}
	}
	// BAR 0 is not searched here; zpdObjSize and zpdObjPfn compare its handle first.
	return NULL;
}

