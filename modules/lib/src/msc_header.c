/* MSC request header codec: PID, the big-endian MID/FID/OID word, PLL. */
#include <string.h>

#include "ips_msc.h"

/* Translates request headers between their byte layout in a frame and MscHeader, byte by byte, so
   host byte order and alignment do not matter. Decode and encode must agree on the bit positions.
   Encode does not test ranges; ipsMscHeaderCheck does that separately and returns 1 for a field
   above its limit. */
static uint16_t getLe16(const uint8_t *p)
{
	return (uint16_t)(p[0] | p[1] << 8);
}

static uint32_t getLe32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void putLe16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

static void putLe32(uint8_t *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (uint8_t)(v >> (8 * i));
}

static int frameFits(const IpsComBuf *buf)
{
	return buf && buf->addr && buf->size >= IPS_MSC_HDR_LEN;
}

int ipsMscHeaderDecode(MscHeader *hdr, const IpsComBuf *buf)
{
	const uint8_t *f;
	uint16_t word;

	/* Cleared first, so a refused frame leaves a zeroed header and no old values. */
	memset(hdr, 0, sizeof(*hdr));
	if (!frameFits(buf))
		return 1;
	f = buf->addr;
	/* Bytes 4..5, big-endian: MID 15..11, FID 10..7, OID 6..0. */
	word = (uint16_t)(f[4] << 8 | f[5]);
	hdr->PID = getLe32(f);
	hdr->MID = (uint8_t)(word >> 11);
	hdr->FID = (uint8_t)((word >> 7) & 0x0F);
	hdr->OID = (uint8_t)(word & 0x7F);
	hdr->PLL = getLe16(f + 6);
	hdr->isFile = hdr->OID == IPS_MSC_FILE_OID;
	return 0;
}

int ipsMscHeaderEncode(const MscHeader *hdr, IpsComBuf *buf)
{
	uint8_t *f;

	if (!frameFits(buf))
		return 1;
	f = buf->addr;
	putLe32(f, hdr->PID);
	/* FID straddles the two bytes: MID 3 with FID 5 gives 0x1A here, and FID's lowest bit becomes
	   the top bit of the next byte. */
	f[4] = (uint8_t)(hdr->MID << 3 | ((hdr->FID >> 1) & 0x07));
	f[5] = (uint8_t)((hdr->FID & 0x01) << 7 | (hdr->OID & 0x7F));
	putLe16(f + 6, hdr->PLL);
	return 0;
}

int ipsMscHeaderCheck(const MscHeader *hdr)
{
	return hdr->MID > IPS_MSC_MID_MAX || hdr->FID > IPS_MSC_FID_MAX ||
	       hdr->OID > IPS_MSC_OID_MAX || hdr->PLL > IPS_MSC_PRO_PLL_MAX;
}
