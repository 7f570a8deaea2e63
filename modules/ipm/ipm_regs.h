/*
 * The IMG channel's FPGA words as the manager touches them: descriptor owner
 * bits and the IMG F2C and C2F handshake registers. Every access goes
 * through the shared-memory accessors of the library.
 */
#ifndef IPM_REGS_H
#define IPM_REGS_H

#include <stdint.h>

#include "ips_lib.h"

/* Gives buffer i of a direction back to the FPGA (owner bit cleared). */
void ipmDescClearOwner(IPS_COM_DIR *dir, uint32_t i);

/* Word 1 of descriptor i AND 0xFE: owner bit and length cleared. */
void ipmDescHandOver(IPS_COM_DIR *dir, uint32_t i);

/* Nonzero while the consumer has not taken the last hand-over. */
int ipmHshPending(const IPS_COM_DIR *dir);

/* Refuses a hand-over: err set, pending cleared, bits 1..6 kept. */
void ipmHshRefuse(IPS_COM_DIR *dir);

/*
 * Announces one entry at index i: first index i, sequence counter + 1,
 * count 1, err cleared and, in the same final store, the pending bit.
 */
void ipmHshHandOver(IPS_COM_DIR *dir, uint32_t i);

#endif /* IPM_REGS_H */
