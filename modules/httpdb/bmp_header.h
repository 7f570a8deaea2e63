/*
 * The diagnosis bitmap: an 8-bit grey BMP header with palette, marker,
 * DataId directory and acquisition block, written in place into DataId 5
 * of an image buffer so that DataId 5 up to the end of the image rows is
 * one BMP file.
 */
#ifndef BMP_HEADER_H
#define BMP_HEADER_H

#include <stdint.h>

#include "image_sections.h"

#define BMP_HDR_MARKER_OFF	1078	/* "DIAGNOSESUPPORT" */
#define BMP_HDR_DIR_OFF		1094	/* IdHeader; its offsets count from here */
#define BMP_HDR_ACQ_OFF		1174	/* acquisition block */
#define BMP_HDR_LEN		1196	/* bytes the header needs */
#define BMP_HDR_MARKER		"DIAGNOSESUPPORT"

typedef enum BmpHeaderResult {
	BMP_HEADER_OK = 0,
	BMP_HEADER_NO_SPACE,	/* DataId 5 absent or shorter than the header */
	BMP_HEADER_OVERLAP,	/* the image rows start inside or before it */
} BmpHeaderResult;

/*
 * Writes the header for the image of width x height into DataId 5 and gives
 * the number of bytes to serve from the start of DataId 5 (pixel-data
 * offset + length of DataId 1). Writes nothing unless the header fits
 * DataId 5 and the image rows follow it.
 */
BmpHeaderResult write_extended_bitmap_header(const ImageSections *s,
					     const uint8_t acq[IPS_ACQ_CONFIG_LEN],
					     uint32_t *served);

#endif /* BMP_HEADER_H */
