/*
 * Locating and checking the sections of an image buffer: the directory
 * comes from the FPGA's side of shared memory, so no offset or length is
 * used before it is known to stay inside the buffer.
 */
#include <string.h>

#include "fpga_data.h"
#include "image_sections.h"

/* 0 when the section is absent or lies inside the buffer after the directory. */
static int locate(const ImageSections *s, uint32_t id, ImageSection *sec)
{
	uint32_t len = 0;
	uint8_t *addr = DataId_find((IdHeader *)s->base, id, &len);

	memset(sec, 0, sizeof(*sec));
	if (!addr)
		return 0;
	sec->found = 1;
	sec->pos = (uint64_t)((uintptr_t)addr - (uintptr_t)s->base);
	sec->len = len;
	if (sec->pos < sizeof(IdHeader) || sec->pos > s->size ||
	    sec->len > s->size - sec->pos) {
		ipsLogPrint(IPS_LOG_ERROR, "imageSectionsLocate",
			    "DataId %u of buffer %u at %llu (+%u) outside %u bytes",
			    id, s->index, (unsigned long long)sec->pos, sec->len,
			    s->size);
		return 1;
	}
	return 0;
}

SectionsResult imageSectionsLocate(const HttpdbModuleData *d, unsigned index,
				   unsigned width, unsigned height,
				   ImageSections *s)
{
	const IPS_COM_DIR *dir = &d->imgDir[IPS_COM_F2C];
	int broken = 0;

	memset(s, 0, sizeof(*s));
	s->index = index;
	s->base = dir->buf[index].addr;
	s->size = dir->size;
	if (!s->base || s->size < sizeof(IdHeader))
		return SECTIONS_BROKEN;

	broken |= locate(s, DATA_ID_IMAGE, &s->image);
	broken |= locate(s, DATA_ID_CYCLIC, &s->cyclic);
	broken |= locate(s, DATA_ID_NETTIME, &s->nettime);
	broken |= locate(s, DATA_ID_STATISTICS, &s->statistics);
	broken |= locate(s, DATA_ID_BMP_SPACE, &s->bmpSpace);

	if (!s->nettime.found)
		return SECTIONS_NO_NETTIME;
	if (!s->image.found)
		return SECTIONS_NO_IMAGE;
	if (broken || s->nettime.len < sizeof(uint32_t))
		return SECTIONS_BROKEN;
	if ((uint64_t)width * height > s->image.len) {
		ipsLogPrint(IPS_LOG_ERROR, "imageSectionsLocate",
			    "image %ux%u exceeds DataId 1 of %u bytes in buffer %u",
			    width, height, s->image.len, index);
		return SECTIONS_IMAGE_TOO_SMALL;
	}
	return SECTIONS_OK;
}

int32_t imageSectionsNetTime(const ImageSections *s)
{
	int32_t v;

	memcpy(&v, sectionAddr(s, &s->nettime), sizeof(v));
	return v;
}
