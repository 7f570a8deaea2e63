/*
 * The sections of one IMG F2C image buffer that a request uses, found
 * through the buffer's DataId directory and checked against the buffer
 * before anything is read or written.
 */
#ifndef IMAGE_SECTIONS_H
#define IMAGE_SECTIONS_H

#include <stddef.h>
#include <stdint.h>

#include "httpdb_data.h"

/* One section: its place from the buffer's first byte; absent when !found. */
typedef struct ImageSection {
	int found;
	uint64_t pos;
	uint32_t len;
} ImageSection;

typedef struct ImageSections {
	unsigned index;			/* IMG F2C buffer */
	uint8_t *base;			/* buffer start (the directory) */
	uint32_t size;			/* buffer length */
	ImageSection image;		/* DataId 1 */
	ImageSection cyclic;		/* DataId 2 */
	ImageSection nettime;		/* DataId 3 */
	ImageSection statistics;	/* DataId 4 */
	ImageSection bmpSpace;		/* DataId 5 */
} ImageSections;

typedef enum SectionsResult {
	SECTIONS_OK = 0,
	SECTIONS_NO_NETTIME,	/* DataId 3 not listed */
	SECTIONS_NO_IMAGE,	/* DataId 1 not listed */
	SECTIONS_BROKEN,	/* a listed section does not lie inside the buffer */
	SECTIONS_IMAGE_TOO_SMALL,	/* width x height exceeds DataId 1 */
} SectionsResult;

/*
 * Finds DataIds 1 to 5 of buffer index and checks that each listed one lies
 * after the directory and inside the buffer, that DataId 3 holds its 32-bit
 * word and that width x height bytes fit DataId 1.
 */
SectionsResult imageSectionsLocate(const HttpdbModuleData *d, unsigned index,
				   unsigned width, unsigned height,
				   ImageSections *s);

/* First 32-bit word of the net time section (the image's name). */
int32_t imageSectionsNetTime(const ImageSections *s);

static inline uint8_t *sectionAddr(const ImageSections *s, const ImageSection *sec)
{
	return s->base + sec->pos;
}

#endif /* IMAGE_SECTIONS_H */
