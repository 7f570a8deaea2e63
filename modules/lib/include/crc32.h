/*
 * CRC-32/MPEG-2 of MSC objects and files: polynomial 0x04C11DB7, MSB first,
 * no reflection, no final XOR. Start a fresh checksum with IPS_CRC32_INIT.
 */
#ifndef IPS_CRC32_H
#define IPS_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IPS_CRC32_INIT 0xFFFFFFFFu

/* Folds len bytes into crc; len 0 gives crc back, data NULL gives 0. */
uint32_t ipsCrc32(uint32_t crc, const void *data, size_t len);

#ifdef __cplusplus
}
#endif

#endif
