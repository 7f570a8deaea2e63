/*
 * DataId directory of shared data blocks: the IdHeader at the first byte of
 * every image, result and diagnosis block lists the block's sections by
 * DataId with their offsets (from the header's first byte) and lengths.
 * Producers append sections, consumers look them up by number. No state, no
 * lock, no allocation.
 */
#ifndef FPGA_DATA_H
#define FPGA_DATA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ID_HEADER_VERSION	1
#define CPU_HEADER_COUNT	31
/* the directory fills the first 512 bytes; producers place data from here */
#define ID_HEADER_DATA_OFFSET	512

/* DataIds of this system's blocks. */
#define DATA_ID_IMAGE		1
#define DATA_ID_CYCLIC		2
#define DATA_ID_NETTIME		3
#define DATA_ID_STATISTICS	4
#define DATA_ID_BMP_SPACE	5
#define DATA_ID_RESULTS		256
#define DATA_ID_IACFG		273

/* Section lengths of the input blocks (the image's depends on the camera). */
#define DATA_ID_CYCLIC_LEN	1792
#define DATA_ID_NETTIME_LEN	4
#define DATA_ID_STATISTICS_LEN	1024
#define DATA_ID_BMP_SPACE_LEN	2048

/* Bytes an input block holds in front of its image section. */
#define DATA_ID_IMAGE_OFFSET                                            \
	(ID_HEADER_DATA_OFFSET + DATA_ID_BMP_SPACE_LEN + DATA_ID_NETTIME_LEN + \
	 DATA_ID_CYCLIC_LEN + DATA_ID_STATISTICS_LEN)

typedef struct IdHeaderEntry {
	uint8_t version;	/* 1 */
	uint8_t zero;		/* 0 */
	uint16_t id;		/* the DataId */
	uint32_t offset;	/* from the IdHeader's first byte */
	uint32_t length;	/* bytes */
	uint32_t reserved;	/* never written here */
} IdHeaderEntry;

typedef struct IdHeader {
	uint16_t count;		/* entries in use */
	uint16_t version;	/* ID_HEADER_VERSION */
	uint8_t reserved[12];	/* never written here */
	IdHeaderEntry entry[CPU_HEADER_COUNT];
} IdHeader;

uint16_t IdHeader_version(const IdHeader *idh);
uint16_t IdHeader_count(const IdHeader *idh);

/*
 * Empties the directory: count 0 and version 1 in one 32-bit store; the
 * other bytes of the first 512 keep their contents. Returns the data area
 * (header + 512).
 */
void *IdHeader_init(IdHeader *idh);

/* header + 512 */
void *IdHeader_data(IdHeader *idh);

/*
 * The section of the first entry with DataId id (compared with the 16-bit
 * field unchanged, so ids above 65535 never match), its length into *length
 * when length is not null; null when there is none (length untouched) or
 * the directory is not of version 1 (reported on stderr).
 */
void *DataId_find(IdHeader *idh, uint32_t id, uint32_t *length);

/*
 * Appends an entry and returns header + offset; null without writing when
 * the directory is not of version 1 or already holds CPU_HEADER_COUNT
 * entries (reported on stderr).
 */
void *DataId_write(IdHeader *idh, uint16_t id, uint32_t offset,
		   uint32_t length);

/*
 * The one fit check of an acquisition block, for the manager and the HTTP
 * image server alike: whether an image of width x height bytes, neither of
 * them 0, lies within an image section of widthMax x heightMax bytes that
 * fits an input block of inputSize bytes (the sections in front of it
 * included).
 */
int DataId_imageFits(uint32_t width, uint32_t height, uint32_t widthMax,
		     uint32_t heightMax, uint32_t inputSize);

#ifdef __cplusplus
}
#endif

#endif /* FPGA_DATA_H */
