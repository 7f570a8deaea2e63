/*
 * Accessors for 32-bit words shared with the FPGA (BAR 0 registers,
 * descriptor words, handshake registers): every access is one atomic 32-bit
 * load or store with the ordering inside, never an ad-hoc volatile cast.
 */
#ifndef IPS_SHM_H
#define IPS_SHM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Load with acquire ordering: later accesses see what the writer published. */
static inline uint32_t ipsShmRead32(const uint32_t *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

/* Store with release ordering: earlier writes are visible before this word. */
static inline void ipsShmWrite32(uint32_t *p, uint32_t v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

/* Atomic read-modify-write helpers for registers shared between threads. */
static inline uint32_t ipsShmSetBits32(uint32_t *p, uint32_t bits)
{
	return __atomic_or_fetch(p, bits, __ATOMIC_ACQ_REL);
}

static inline uint32_t ipsShmClrBits32(uint32_t *p, uint32_t bits)
{
	return __atomic_and_fetch(p, ~bits, __ATOMIC_ACQ_REL);
}

/*
 * Byte n (0 least significant) of a 32-bit register. The FPGA and the CPU
 * each own bytes of the handshake registers: a side changes its own byte
 * with one byte store, never a read-modify-write of the whole word, which
 * would write back the other side's bytes as they were a moment before.
 */
static inline uint8_t *ipsShmRegByte(uint32_t *reg, unsigned n)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
	return (uint8_t *)reg + n;
#else
	return (uint8_t *)reg + 3u - n;
#endif
}

static inline uint8_t ipsShmRead8(const uint8_t *p)
{
	return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

static inline void ipsShmWrite8(uint8_t *p, uint8_t v)
{
	__atomic_store_n(p, v, __ATOMIC_RELEASE);
}

/* Byte 0 of a register := (byte 0 & ~clear) | set, in one byte store. */
static inline void ipsShmUpdateByte0(uint32_t *reg, uint8_t clear, uint8_t set)
{
	uint8_t *b = ipsShmRegByte(reg, 0);

	ipsShmWrite8(b, (uint8_t)((ipsShmRead8(b) & ~clear) | set));
}

#ifdef __cplusplus
}
#endif

#endif /* IPS_SHM_H */
