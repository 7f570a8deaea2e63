/*
 * The broker's accessors for words it shares with the FPGA: the CPU control
 * register, the EWM outputs, the channel handshake registers and descriptor
 * words. Every access is atomic; reads acquire and writes release, so data
 * written before a hand-over is visible to the side that sees the hand-over.
 */
#ifndef MBR_REGS_H
#define MBR_REGS_H

#include <stdint.h>

#include "ips_shm.h"
#include "zoq_pcie_drv_ioctl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Highest BAR 0 offset the broker touches, plus the register's width. */
#define MBR_BAR_LEN_MIN		(ZPD_REG_EWM_MESSAGE + 8u)

/* Fields of a handshake register value. */
static inline int mbrHshPending(uint32_t v) { return (v & ZPD_HSH_PENDING) != 0; }
static inline int mbrHshError(uint32_t v) { return (v & ZPD_HSH_ERROR) != 0; }
static inline unsigned mbrHshSeq(uint32_t v) { return (v & ZPD_HSH_SEQ_MASK) >> ZPD_HSH_SEQ_SHIFT; }
static inline unsigned mbrHshNum(uint32_t v) { return (v & ZPD_HSH_NUM_MASK) >> ZPD_HSH_NUM_SHIFT; }
static inline unsigned mbrHshIdx(uint32_t v) { return (v & ZPD_HSH_IDX_MASK) >> ZPD_HSH_IDX_SHIFT; }

static inline uint32_t mbrRegRead32(const uint32_t *reg)
{
	return ipsShmRead32(reg);
}

static inline void mbrRegWrite32(uint32_t *reg, uint32_t v)
{
	ipsShmWrite32(reg, v);
}

static inline void mbrRegSetBits32(uint32_t *reg, uint32_t bits)
{
	ipsShmSetBits32(reg, bits);
}

static inline void mbrRegClrBits32(uint32_t *reg, uint32_t bits)
{
	ipsShmClrBits32(reg, bits);
}

static inline void mbrRegAssignBits32(uint32_t *reg, uint32_t bits, int on)
{
	if (on)
		mbrRegSetBits32(reg, bits);
	else
		mbrRegClrBits32(reg, bits);
}

/* One 64-bit store, as the EWM outputs require. */
static inline void mbrRegWrite64(uint64_t *reg, uint64_t v)
{
	__atomic_store_n(reg, v, __ATOMIC_RELEASE);
}

static inline uint64_t mbrRegRead64(const uint64_t *reg)
{
	return __atomic_load_n(reg, __ATOMIC_ACQUIRE);
}

/*
 * The consumer's changes touch byte 0 only, with one byte store: the
 * producer's bytes 1..3 are never written back (an exclusive or locked
 * access to the whole word is not dependable on device memory either).
 */

/* Consumer took the entries: hsh clear, err as it is. */
static inline void mbrHshTake(uint32_t *reg)
{
	ipsShmUpdateByte0(reg, ZPD_HSH_PENDING, 0);
}

/* Consumer refuses the hand-over: err set, hsh clear. */
static inline void mbrHshRefuse(uint32_t *reg)
{
	ipsShmUpdateByte0(reg, ZPD_HSH_PENDING, ZPD_HSH_ERROR);
}

/*
 * Producer hands entry idx over: first idx, then the advanced sequence
 * counter, then num 1 with err clear and hsh set in one write.
 */
static inline void mbrHshProduce(uint32_t *reg, uint8_t idx)
{
	uint32_t v = mbrRegRead32(reg);

	v = (v & ~ZPD_HSH_IDX_MASK) | ((uint32_t)idx << ZPD_HSH_IDX_SHIFT);
	mbrRegWrite32(reg, v);
	v = (v & ~ZPD_HSH_SEQ_MASK) |
	    (((mbrHshSeq(v) + 1u) & 0xFFu) << ZPD_HSH_SEQ_SHIFT);
	mbrRegWrite32(reg, v);
	v = (v & ~(ZPD_HSH_NUM_MASK | ZPD_HSH_ERROR)) |
	    (1u << ZPD_HSH_NUM_SHIFT) | ZPD_HSH_PENDING;
	mbrRegWrite32(reg, v);
}

/* Descriptor words: word 1 of entry i holds owner, error and length. */
static inline uint32_t *mbrDescWord(uint32_t *descTab, uint32_t i)
{
	return &descTab[2u * i + 1u];
}

static inline int mbrDescOwnedByCpu(uint32_t *descTab, uint32_t i)
{
	return (mbrRegRead32(mbrDescWord(descTab, i)) & ZPD_DESC_OWNER) != 0;
}

/* Gives the buffer back to the FPGA. */
static inline void mbrDescRelease(uint32_t *descTab, uint32_t i)
{
	mbrRegClrBits32(mbrDescWord(descTab, i), ZPD_DESC_OWNER);
}

static inline void mbrDescSetError(uint32_t *descTab, uint32_t i, int on)
{
	mbrRegAssignBits32(mbrDescWord(descTab, i), ZPD_DESC_ERROR, on);
}

/* Writes the length into bits 8..31, keeping bits 0..7. */
static inline void mbrDescSetLen(uint32_t *descTab, uint32_t i, uint32_t len)
{
	uint32_t *w = mbrDescWord(descTab, i);

	mbrRegWrite32(w, (mbrRegRead32(w) & ~ZPD_DESC_LEN_MASK) |
			 (len << ZPD_DESC_LEN_SHIFT));
}

#ifdef __cplusplus
}
#endif

#endif /* MBR_REGS_H */
