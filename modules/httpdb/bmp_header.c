/*
 * The diagnosis bitmap header, written in place in front of the image rows.
 * Every position is taken from the start of DataId 5 (F); offsets inside
 * the embedded directory are then counted from its own first byte.
 */
#include <stdio.h>
#include <string.h>

#include "bmp_header.h"
#include "fpga_data.h"

#define BMP_FILE_HDR_LEN	14
#define BMP_INFO_HDR_LEN	40
#define BMP_PALETTE_OFF		(BMP_FILE_HDR_LEN + BMP_INFO_HDR_LEN)
#define BMP_DIR_ENTRIES_MAX	4
#define BMP_DIR_LEN		(16 + 16 * BMP_DIR_ENTRIES_MAX)

static void put16(uint8_t *p, uint16_t v)
{
	p[0] = (uint8_t)v;
	p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *p, uint32_t v)
{
	put16(p, (uint16_t)v);
	put16(p + 2, (uint16_t)(v >> 16));
}

/* Bytes 0..1093: file and information header, palette, marker. */
static void writeBitmapHeaders(uint8_t *f, uint32_t e, uint32_t imageLen,
			       unsigned width, unsigned height)
{
	unsigned i;

	memset(f, 0, BMP_PALETTE_OFF);
	f[0] = 'B';
	f[1] = 'M';
	put32(f + 2, e + imageLen);
	put32(f + 10, e);
	put32(f + 14, BMP_INFO_HDR_LEN);
	put32(f + 18, width);
	put32(f + 22, (uint32_t)-(int32_t)height);	/* rows run top-down */
	put16(f + 26, 1);
	put16(f + 28, 8);
	for (i = 0; i < 256; i++) {
		uint8_t *entry = f + BMP_PALETTE_OFF + 4 * i;

		entry[0] = entry[1] = entry[2] = (uint8_t)i;
		entry[3] = 0;
	}
	memcpy(f + BMP_HDR_MARKER_OFF, BMP_HDR_MARKER, sizeof(BMP_HDR_MARKER));
}

/* Appends a datum that lies between the directory and the pixel rows. */
static void addDatum(IdHeader *dir, const char *name, uint16_t id,
		     const ImageSections *s, const ImageSection *sec,
		     uint32_t e, unsigned *runningOffset)
{
	uint64_t f = s->bmpSpace.pos;
	uint32_t at = sec->found ? (uint32_t)(sec->pos - f) : 0;

	if (!sec->found || sec->pos < f + BMP_HDR_DIR_OFF ||
	    sec->pos + sec->len > f + e) {
		fprintf(stderr, " - diagnosis datum '%s' NOT INCLUDED! (%u (+%u) >= %u)\n",
			name, at, sec->found ? sec->len : 0, e);
		return;
	}
	DataId_write(dir, id, at - BMP_HDR_DIR_OFF, sec->len);
	*runningOffset += 16;
}

BmpHeaderResult write_extended_bitmap_header(const ImageSections *s,
					     const uint8_t acq[IPS_ACQ_CONFIG_LEN],
					     uint32_t *served)
{
	const ImageSection iacfg = {
		1, s->bmpSpace.pos + BMP_HDR_ACQ_OFF, IPS_ACQ_CONFIG_LEN
	};
	unsigned width = acqConfigU16(acq, ACQ_CONFIG_OFF_WIDTH);
	unsigned height = acqConfigU16(acq, ACQ_CONFIG_OFF_HEIGHT);
	unsigned runningOffset = BMP_HDR_DIR_OFF;
	uint8_t *f;
	uint32_t e;
	IdHeader dir;	/* aligned scratch: the directory at F + 1094 is not */

	*served = 0;
	if (!s->bmpSpace.found || s->bmpSpace.len < BMP_HDR_LEN)
		return BMP_HEADER_NO_SPACE;
	if (s->image.pos < s->bmpSpace.pos + BMP_HDR_LEN)
		return BMP_HEADER_OVERLAP;
	f = sectionAddr(s, &s->bmpSpace);
	e = (uint32_t)(s->image.pos - s->bmpSpace.pos);

	writeBitmapHeaders(f, e, s->image.len, width, height);

	/* directory: the bytes the writes leave alone keep their contents */
	memcpy(&dir, f + BMP_HDR_DIR_OFF, BMP_DIR_LEN);
	IdHeader_init(&dir);
	addDatum(&dir, "statistics", DATA_ID_STATISTICS, s, &s->statistics, e,
		 &runningOffset);
	addDatum(&dir, "nettime", DATA_ID_NETTIME, s, &s->nettime, e,
		 &runningOffset);
	addDatum(&dir, "cyclic", DATA_ID_CYCLIC, s, &s->cyclic, e, &runningOffset);
	addDatum(&dir, "iacfg", DATA_ID_IACFG, s, &iacfg, e, &runningOffset);
	memcpy(f + BMP_HDR_DIR_OFF, &dir, BMP_DIR_LEN);

	ipsLogPrint(IPS_LOG_DEBUG, __func__,
		    "after header setup, we're at offset %d starting from %p",
		    (int)runningOffset, (void *)f);
	ipsLogPrint(IPS_LOG_DEBUG, __func__,
		    "writing image acquisition configuration (%u bytes) to offset %d/%d/%p",
		    (unsigned)IPS_ACQ_CONFIG_LEN, (int)runningOffset,
		    BMP_HDR_ACQ_OFF - BMP_HDR_DIR_OFF, (void *)(f + BMP_HDR_ACQ_OFF));
	memcpy(f + BMP_HDR_ACQ_OFF, acq, IPS_ACQ_CONFIG_LEN);
	if (runningOffset + IPS_ACQ_CONFIG_LEN >= e)
		fprintf(stderr, " ! this is not healthy. We've just potentially overwritten image data. %u >= %u!\n",
			runningOffset + IPS_ACQ_CONFIG_LEN, e);

	*served = e + s->image.len;
	return BMP_HEADER_OK;
}
