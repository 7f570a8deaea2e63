/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Accessors for the BAR 0 registers and the descriptor words shared with
 * the FPGA. The ordering lives here: a hand-over publishes its pending bit
 * only after everything it announces is visible.
 */
#ifndef ZPD_REGS_H
#define ZPD_REGS_H

#include <linux/io.h>
#include <linux/compiler.h>
#include <asm/barrier.h>
#include <asm/byteorder.h>

#include "zoq_pcie_drv.h"

static inline u32 zpdRegRead(const void __iomem *reg)
{
	return readl(reg);
}

static inline void zpdRegWrite(void __iomem *reg, u32 val)
{
	writel(val, reg);
}

static inline void __iomem *zpdBarReg(u32 offset)
{
	return (u8 __iomem *)pPciDrv->bar0.ioAddr + offset;
}

/* Read-modify-write of a register the driver shares with the FPGA. */
static inline void zpdRegUpdate(void __iomem *reg, u32 clear, u32 set)
{
	zpdRegWrite(reg, (zpdRegRead(reg) & ~clear) | set);
}

/* Handshake fields. */
static inline u32 zpdHshSeq(u32 hsh)
{
	return (hsh & ZPD_HSH_SEQ_MASK) >> ZPD_HSH_SEQ_SHIFT;
}

static inline u32 zpdHshNum(u32 hsh)
{
	return (hsh & ZPD_HSH_NUM_MASK) >> ZPD_HSH_NUM_SHIFT;
}

static inline u32 zpdHshIdx(u32 hsh)
{
	return (hsh & ZPD_HSH_IDX_MASK) >> ZPD_HSH_IDX_SHIFT;
}

/*
 * Producer side of a hand-over: sequence, count and first index go out
 * first, the pending bit last, behind a write barrier.
 */
static inline void zpdHshPublish(struct ComChanDir *d, u32 seq, u32 num,
				 u32 idx)
{
	u32 v = zpdRegRead(d->hshReg);

	v &= ~(ZPD_HSH_PENDING | ZPD_HSH_SEQ_MASK | ZPD_HSH_NUM_MASK |
	       ZPD_HSH_IDX_MASK);
	v |= ((seq & 0xFF) << ZPD_HSH_SEQ_SHIFT) |
	     ((num & 0xFF) << ZPD_HSH_NUM_SHIFT) |
	     ((idx & 0xFF) << ZPD_HSH_IDX_SHIFT);
	wmb();
	zpdRegWrite(d->hshReg, v);
	wmb();
	zpdRegWrite(d->hshReg, v | ZPD_HSH_PENDING);
}

/* Descriptor words live in coherent memory the FPGA writes concurrently. */
static inline u32 zpdDescCtrl(struct DescEntry *e)
{
	u32 v = le32_to_cpu(READ_ONCE(e->ctrl));

	dma_rmb();
	return v;
}

static inline void zpdDescSetCtrl(struct DescEntry *e, u32 v)
{
	dma_wmb();
	WRITE_ONCE(e->ctrl, cpu_to_le32(v));
}

static inline void zpdDescSetAddr(struct DescEntry *e, u32 bus)
{
	WRITE_ONCE(e->dtPhyBufAddr, cpu_to_le32(bus));
}

static inline u32 zpdDescLen(u32 ctrl)
{
	return ctrl >> ZPD_DESC_LEN_SHIFT;
}

static inline struct DescEntry *zpdDesc(struct ComChanDir *d, u32 i)
{
	return (struct DescEntry *)d->descTab.kAddr + i;
}

#endif /* ZPD_REGS_H */
