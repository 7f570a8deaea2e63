/* CRC-32/MPEG-2, one table lookup per byte. */
#include "crc32.h"

#include <pthread.h>

static uint32_t crcTable[256];
static pthread_once_t crcTableOnce = PTHREAD_ONCE_INIT;

static void crcTableBuild(void)
{
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t c = i << 24;

		for (int bit = 0; bit < 8; bit++)
			c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
		crcTable[i] = c;
	}
}

/* With no final XOR, a result passed back as crc continues over the next block; the first call
   needs 0xFFFFFFFF for the standard checksum. */
uint32_t ipsCrc32(uint32_t crc, const void *data, size_t len)
{
	const uint8_t *p = data;

	/* Null data discards a running crc too. */
	if (!data)
		return 0;
	pthread_once(&crcTableOnce, crcTableBuild);
	while (len--)
		crc = (crc << 8) ^ crcTable[(crc >> 24) ^ *p++];
	return crc;
}
