/*
 * Fuzz target: an image buffer whose DataId directory and acquisition block
 * come from outside. Locating the sections and writing the diagnosis
 * bitmap header must stay inside the buffer whatever the directory says.
 * The input is XORed over a well-formed buffer (the FPGA's layout, a 64 x 64
 * image), so that short inputs already reach the deep paths.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bmp_header.h"
#include "fpga_data.h"
#include "image_sections.h"

#define BUF_SIZE (64u * 1024u)

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static HttpdbModuleData d;
	static uint32_t desc[2];
	uint8_t acq[IPS_ACQ_CONFIG_LEN];
	uint8_t *buf;
	ImageSections s;
	uint32_t served;
	unsigned w, h;

	size_t k;

	memset(acq, 0, sizeof(acq));
	acq[0] = 100;
	acq[4] = 64;
	acq[6] = 64;
	for (k = 0; k < sizeof(acq) && k < size; k++)
		acq[k] ^= data[k];
	data += k;
	size -= k;

	/* exactly the buffer's size: ASan reports any access beyond it */
	buf = calloc(1, BUF_SIZE);
	if (!buf)
		return 0;
	IdHeader_init((IdHeader *)buf);
	DataId_write((IdHeader *)buf, DATA_ID_BMP_SPACE, 512, 2048);
	DataId_write((IdHeader *)buf, DATA_ID_NETTIME, 2560, 4);
	DataId_write((IdHeader *)buf, DATA_ID_CYCLIC, 2564, 1792);
	DataId_write((IdHeader *)buf, DATA_ID_STATISTICS, 4356, 1024);
	DataId_write((IdHeader *)buf, DATA_ID_IMAGE, 5380, 64 * 64);
	for (k = 0; k < size && k < BUF_SIZE; k++)
		buf[k] ^= data[k];
	memset(&d, 0, sizeof(d));
	d.imgDir[0].buf[0].addr = buf;
	d.imgDir[0].buf[0].size = BUF_SIZE;
	d.imgDir[0].size = BUF_SIZE;
	d.imgDir[0].num = 1;
	d.imgDir[0].descTab = desc;

	w = acqConfigU16(acq, ACQ_CONFIG_OFF_WIDTH);
	h = acqConfigU16(acq, ACQ_CONFIG_OFF_HEIGHT);
	if (imageSectionsLocate(&d, 0, w, h, &s) == SECTIONS_OK) {
		(void)imageSectionsNetTime(&s);
		if (write_extended_bitmap_header(&s, acq, &served) == BMP_HEADER_OK &&
		    s.bmpSpace.pos + served > BUF_SIZE)
			abort();	/* the answer would read past the buffer */
	}
	free(buf);
	return 0;
}
