/*
 * Payload cursors of an MSC request (rx) and its answer (tx). Values move in
 * the processor's byte order (little-endian) without alignment needs.
 * Callers check lengths first; as a last line of defence an access that
 * would cross `size` moves nothing, leaves `pos` alone, returns 0 and logs.
 */
#ifndef IPS_MSC_STREAM_H
#define IPS_MSC_STREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MscStream {
	uint32_t reserved;	/* 0 */
	uint32_t pos;		/* current byte offset; answer length on send */
	uint32_t size;		/* payload capacity: buffer size less 8 */
	uint8_t *buf;		/* payload: frame address + 8 */
} MscStream;

uint8_t ipsStreamGetU8(MscStream *s);
uint16_t ipsStreamGetU16(MscStream *s);
uint32_t ipsStreamGetU32(MscStream *s);
uint64_t ipsStreamGetU64(MscStream *s);
float ipsStreamGetFloat(MscStream *s);
double ipsStreamGetDouble(MscStream *s);
/* 16-bit length n, then n bytes into dst when n <= dstSize (returns n);
 * otherwise only the length is consumed and 0 returned. No terminator. */
uint16_t ipsStreamGetString(MscStream *s, void *dst, uint32_t dstSize);
/* 0 when the n bytes were copied, 1 when they lie beyond the payload. */
int ipsStreamGetBytes(MscStream *s, void *dst, uint32_t n);
void ipsStreamRxSkip(MscStream *s, uint32_t n);
void ipsStreamRxSetPos(MscStream *s, uint32_t pos);
uint32_t ipsStreamRxGetPos(const MscStream *s);

/* The put accessors return 0, or 1 when the value does not fit. */
int ipsStreamPutU8(MscStream *s, uint8_t v);
int ipsStreamPutU16(MscStream *s, uint16_t v);
int ipsStreamPutU32(MscStream *s, uint32_t v);
int ipsStreamPutU64(MscStream *s, uint64_t v);
int ipsStreamPutFloat(MscStream *s, float v);
int ipsStreamPutDouble(MscStream *s, double v);
int ipsStreamPutString(MscStream *s, const void *src, uint16_t n);
int ipsStreamPutBytes(MscStream *s, const void *src, uint32_t n);
void ipsStreamTxSkip(MscStream *s, uint32_t n);
void ipsStreamTxSetPos(MscStream *s, uint32_t pos);
uint32_t ipsStreamTxGetPos(const MscStream *s);

/* Bytes left between pos and size (0 when pos is past size). */
uint32_t ipsStreamRemaining(const MscStream *s);

#ifdef __cplusplus
}
#endif

#endif
