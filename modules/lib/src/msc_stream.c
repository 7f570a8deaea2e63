/* Payload cursors of MSC requests and answers. */
#include "msc_stream.h"

#include <string.h>

#include "ips_log.h"

/* Reads and writes payload data through a cursor that cannot leave the payload. Sequential
   accesses pass through streamFits, and the cursor moves only when an access is granted. Values
   are copied with memcpy, so they need no alignment and keep the host's byte order. The Rx and Tx
   functions share the same skip and position code. */
uint32_t ipsStreamRemaining(const MscStream *s)
{
	return s->pos < s->size ? s->size - s->pos : 0;
}

/* Refuses an access of n bytes that would leave the payload. */
static int streamFits(const MscStream *s, uint32_t n, const char *fnc)
{
	/* Comparing with the remainder avoids a sum that could wrap: at position 4 of 10, 6 bytes fit
	   and 7 do not. */
	if (s->buf && n <= ipsStreamRemaining(s))
		return 1;
	ipsLogPrint(IPS_LOG_ERROR, fnc, "Stream access beyond payload: pos:%u len:%u size:%u",
		    s->pos, n, s->size);
	return 0;
}

static int streamGet(MscStream *s, void *dst, uint32_t n, const char *fnc)
{
	if (!streamFits(s, n, fnc)) {
		/* The value getters ignore the result and return this buffer, so a refused read yields 0
		   instead of an indeterminate value. */
		memset(dst, 0, n);
		return 1;
	}
	memcpy(dst, s->buf + s->pos, n);
	s->pos += n;
	return 0;
}

static int streamPut(MscStream *s, const void *src, uint32_t n, const char *fnc)
{
	if (!streamFits(s, n, fnc))
		return 1;
	if (n)
		memcpy(s->buf + s->pos, src, n);
	s->pos += n;
	return 0;
}

/* Fixed-size values: one getter and one putter per type. */
#define STREAM_VALUE(Name, Type)                                  \
	Type ipsStreamGet##Name(MscStream *s)                     \
	{                                                         \
		Type v;                                           \
		streamGet(s, &v, sizeof(v), "ipsStreamGet" #Name); \
		return v;                                         \
	}                                                         \
	int ipsStreamPut##Name(MscStream *s, Type v)              \
	{                                                         \
		return streamPut(s, &v, sizeof(v), "ipsStreamPut" #Name); \
	}

/* A getter's 0 can be a real value or a refused read; putters return 1 on refusal. */
STREAM_VALUE(U8, uint8_t)
STREAM_VALUE(U16, uint16_t)
STREAM_VALUE(U32, uint32_t)
STREAM_VALUE(U64, uint64_t)
STREAM_VALUE(Float, float)
STREAM_VALUE(Double, double)

uint16_t ipsStreamGetString(MscStream *s, void *dst, uint32_t dstSize)
{
	uint16_t n;

	if (streamGet(s, &n, sizeof(n), __func__))
		return 0;
	/* The length field is already consumed at this point, so a refused string leaves the cursor
	   just behind it. The result 0 covers both an empty and a refused string. No NUL is appended
	   to dst. */
	if (n > dstSize || !streamFits(s, n, __func__))
		return 0;
	if (n)
		memcpy(dst, s->buf + s->pos, n);
	s->pos += n;
	return n;
}

int ipsStreamGetBytes(MscStream *s, void *dst, uint32_t n)
{
	/* Unlike the value getters, a refusal leaves dst unchanged. */
	if (!streamFits(s, n, __func__))
		return 1;
	if (n)
		memcpy(dst, s->buf + s->pos, n);
	s->pos += n;
	return 0;
}

static void streamSkip(MscStream *s, uint32_t n, const char *fnc)
{
	if (streamFits(s, n, fnc))
		s->pos += n;
}

static void streamSetPos(MscStream *s, uint32_t pos, const char *fnc)
{
	/* The end itself is a valid position; nothing remains to be accessed there. */
	if (pos <= s->size)
		s->pos = pos;
	else
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Stream position beyond payload: pos:%u size:%u",
			    pos, s->size);
}

void ipsStreamRxSkip(MscStream *s, uint32_t n)
{
	streamSkip(s, n, __func__);
}

void ipsStreamRxSetPos(MscStream *s, uint32_t pos)
{
	streamSetPos(s, pos, __func__);
}

uint32_t ipsStreamRxGetPos(const MscStream *s)
{
	return s->pos;
}

int ipsStreamPutString(MscStream *s, const void *src, uint16_t n)
{
	/* Length and bytes go in together or not at all. */
	if (!streamFits(s, (uint32_t)n + 2u, __func__))
		return 1;
	/* Cannot fail, as the room for both parts was checked above. */
	streamPut(s, &n, sizeof(n), __func__);
	return streamPut(s, src, n, __func__);
}

int ipsStreamPutBytes(MscStream *s, const void *src, uint32_t n)
{
	return streamPut(s, src, n, __func__);
}

void ipsStreamTxSkip(MscStream *s, uint32_t n)
{
	streamSkip(s, n, __func__);
}

/* Moving this cursor also changes the answer length, since ipsMscServeRequest sends the final
   position as PLL. */
void ipsStreamTxSetPos(MscStream *s, uint32_t pos)
{
	streamSetPos(s, pos, __func__);
}

uint32_t ipsStreamTxGetPos(const MscStream *s)
{
	return s->pos;
}
