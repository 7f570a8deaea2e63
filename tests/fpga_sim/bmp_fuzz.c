/* The FPGA model's BMP reader on arbitrary files: never reads or writes
 * out of bounds, whatever the header claims. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "fpga_model.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static uint8_t pixels[64 * 48];
	const char *why = NULL;
	/* copy, so that reads past the end are caught */
	uint8_t *d = malloc(size ? size : 1);

	if (!d)
		return 0;
	for (size_t i = 0; i < size; i++)
		d[i] = data[i];
	if (fpgaImageDecodeBmp(d, size, pixels, 64, 48, &why) != 0 && !why)
		abort();
	free(d);
	return 0;
}
