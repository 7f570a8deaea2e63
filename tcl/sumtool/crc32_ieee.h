/*
 * CRC-32 as IEEE 802.3 and zlib define it (reflected, initial value all
 * ones, final inversion).  Chain calls: crc = crc32_ieee_update(crc, ...),
 * starting from 0.
 */
#ifndef CRC32_IEEE_H
#define CRC32_IEEE_H

#include <stddef.h>
#include <stdint.h>

uint32_t crc32_ieee_update(uint32_t crc, const void *data, size_t len);

#endif /* CRC32_IEEE_H */
