/*
 * DataId directory of shared data blocks.
 */
#include "fpga_data.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(IdHeaderEntry) == 16, "IdHeaderEntry is 16 bytes");
_Static_assert(offsetof(IdHeader, entry) == 16, "entries start at byte 16");
_Static_assert(sizeof(IdHeader) == ID_HEADER_DATA_OFFSET,
	       "the directory ends at byte 512");

/* A violated precondition: named like a failed assertion, nothing written. */
static void *violated(const char *fnc, const char *cond)
{
	fprintf(stderr, "fpga_data: %s: Assertion `%s' failed.\n", fnc, cond);
	return NULL;
}

uint16_t IdHeader_version(const IdHeader *idh)
{
	return idh->version;
}

uint16_t IdHeader_count(const IdHeader *idh)
{
	return idh->count;
}

void *IdHeader_init(IdHeader *idh)
{
	/* count (low half) and version (high half) become visible together */
	uint32_t word = (uint32_t)ID_HEADER_VERSION << 16;

	memcpy(idh, &word, sizeof(word));
	return IdHeader_data(idh);
}

void *IdHeader_data(IdHeader *idh)
{
	return (uint8_t *)idh + ID_HEADER_DATA_OFFSET;
}

void *DataId_find(IdHeader *idh, uint32_t id, uint32_t *length)
{
	uint16_t k, count;

	if (!idh)
		return violated("DataId_find", "addr != NULL");
	if (IdHeader_version(idh) != ID_HEADER_VERSION)
		return violated("DataId_find",
				"IdHeader_version(addr) == ID_HEADER_VERSION");
	/* a directory from outside may claim more entries than fit */
	count = IdHeader_count(idh);
	if (count > CPU_HEADER_COUNT)
		count = CPU_HEADER_COUNT;
	for (k = 0; k < count; k++) {
		const IdHeaderEntry *e = &idh->entry[k];

		if (e->id == id) {
			if (length)
				*length = e->length;
			/* the offset may lie past the block (the caller checks
			 * it): pointer arithmetic would be undefined there, and
			 * wraps the 32-bit address space on the camera */
			return (void *)((uintptr_t)idh + e->offset);
		}
	}
	return NULL;
}

void *DataId_write(IdHeader *idh, uint16_t id, uint32_t offset,
		   uint32_t length)
{
	IdHeaderEntry *e;

	if (!idh)
		return violated("DataId_write", "idh != NULL");
	if (idh->version != ID_HEADER_VERSION)
		return violated("DataId_write",
				"idh->version == ID_HEADER_VERSION");
	if (!(idh->count < CPU_HEADER_COUNT))
		return violated("DataId_write", "idh->count < CPU_HEADER_COUNT");

	e = &idh->entry[idh->count];
	e->version = 1;
	e->zero = 0;
	e->id = id;
	e->offset = offset;
	e->length = length;
	idh->count++;
	return (void *)((uintptr_t)idh + offset);
}

int DataId_imageFits(uint32_t width, uint32_t height, uint32_t widthMax,
		     uint32_t heightMax, uint32_t inputSize)
{
	/* an image without rows or columns is none: nothing could encode it */
	if (!width || !height || width > widthMax || height > heightMax)
		return 0;
	return inputSize >= DATA_ID_IMAGE_OFFSET &&
	       (uint64_t)widthMax * heightMax <= inputSize - DATA_ID_IMAGE_OFFSET;
}
