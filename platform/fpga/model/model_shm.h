/*
 * The FPGA model's accessors for descriptor words in DMA memory, and the
 * BAR 0 offsets of a channel direction's registers: every access is one
 * atomic 32-bit operation, loads acquire, stores release, so buffer
 * contents written before a descriptor or handshake are visible to whoever
 * sees it.
 */
#ifndef MODEL_SHM_H
#define MODEL_SHM_H

#include <stdint.h>

#include "zoq_pcie_drv_ioctl.h"

static inline uint32_t shmRead32(const uint32_t *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

static inline void shmWrite32(uint32_t *p, uint32_t v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

static inline void shmSetBits32(uint32_t *p, uint32_t bits)
{
	__atomic_or_fetch(p, bits, __ATOMIC_ACQ_REL);
}

static inline void shmClrBits32(uint32_t *p, uint32_t bits)
{
	__atomic_and_fetch(p, ~bits, __ATOMIC_ACQ_REL);
}

/* Replaces the bits in mask, keeping the others, in one atomic step. */
static inline uint32_t shmUpdate32(uint32_t *p, uint32_t mask, uint32_t val)
{
	uint32_t old = __atomic_load_n(p, __ATOMIC_ACQUIRE), upd;

	do
		upd = (old & ~mask) | (val & mask);
	while (!__atomic_compare_exchange_n(p, &old, upd, 0, __ATOMIC_ACQ_REL,
					    __ATOMIC_ACQUIRE));
	return upd;
}

/* Registers of a channel direction. */
static inline uint32_t cfgNumReg(unsigned int chan, unsigned int dir)
{
	return ZPD_REG_NET_F2C_NUM + 0x10u * (2u * chan + dir);
}

static inline uint32_t cfgSizeReg(unsigned int chan, unsigned int dir)
{
	return cfgNumReg(chan, dir) + 4u;
}

static inline uint32_t ringReg(unsigned int chan, unsigned int dir)
{
	return ZPD_REG_NET_F2C_RING + 0x40u * chan + 0x18u * dir;
}

static inline uint32_t hshReg(unsigned int chan, unsigned int dir)
{
	return ringReg(chan, dir) + ZPD_REG_HSH_OFS;
}

/* Handshake fields. */
static inline uint32_t hshIdx(uint32_t h) { return h >> ZPD_HSH_IDX_SHIFT; }
static inline uint32_t hshNum(uint32_t h) { return (h >> ZPD_HSH_NUM_SHIFT) & 0xFFu; }
static inline uint32_t hshSeq(uint32_t h) { return (h >> ZPD_HSH_SEQ_SHIFT) & 0xFFu; }

/* Descriptor word 1 of entry i. */
static inline uint32_t *descCtrl(uint32_t *desc, uint32_t i)
{
	return &desc[2u * i + 1u];
}

static inline uint32_t descBus(uint32_t *desc, uint32_t i)
{
	return shmRead32(&desc[2u * i]);
}

static inline uint32_t descLen(uint32_t w) { return w >> ZPD_DESC_LEN_SHIFT; }

#endif /* MODEL_SHM_H */
