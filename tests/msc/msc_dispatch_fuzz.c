/* Arbitrary frames against a table of RAM objects (no file object). */
#include "msc_fuzz_env.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzzEnvInit();
	fuzzRunFrame(data, size, NULL);
	return 0;
}
