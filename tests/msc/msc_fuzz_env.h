/* Shared harness of the MSC fuzz targets: library state, object table and
 * one request run with the answer bounds checked. */
#ifndef MSC_FUZZ_ENV_H
#define MSC_FUZZ_ENV_H

#include <stddef.h>
#include <stdint.h>

#include "ips_msc.h"

extern MscObjDesc fuzzTable[IPS_MSC_OBJ_COUNT];

/* Configures the library with exact-size channel buffers (once). */
void fuzzEnvInit(void);

/*
 * data[0] picks the MSC buffer size (0: 16 KiB, else a small frame); the
 * rest is the request frame. patch, when set, may edit the frame in place
 * before it is dispatched. Aborts when an answer outgrows its frame.
 */
void fuzzRunFrame(const uint8_t *data, size_t size, void (*patch)(uint8_t *frame, size_t len));

#endif
