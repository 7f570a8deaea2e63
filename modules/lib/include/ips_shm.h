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

#ifdef __cplusplus
}
#endif

#endif /* IPS_SHM_H */
