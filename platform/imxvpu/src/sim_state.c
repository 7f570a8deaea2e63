/*
 * Log line and counters of the stand-in.
 */
#include <stdarg.h>
#include <stdio.h>

#include "imxvpu_internal.h"

/* Writes log lines and keeps two counts with atomic operations, so threads can change and read
   them without a lock. */
static int openEncoders;
static int dmaBuffers;

void imxVpuLog(const char *fmt, ...)
{
	char line[256];
	va_list ap;

	va_start(ap, fmt);
	/* Text beyond 255 characters is cut off here to fit line. */
	vsnprintf(line, sizeof(line), fmt, ap);
	va_end(ap);
	fprintf(stderr, "imxvpu: %s\n", line);
}

void imxVpuCountEncoder(int delta)
{
	__atomic_add_fetch(&openEncoders, delta, __ATOMIC_RELAXED);
}

void imxVpuCountDmaBuffer(int delta)
{
	__atomic_add_fetch(&dmaBuffers, delta, __ATOMIC_RELAXED);
}

int imx_vpu_sim_open_encoders(void)
{
	return __atomic_load_n(&openEncoders, __ATOMIC_RELAXED);
}

int imx_vpu_sim_dma_buffers(void)
{
	return __atomic_load_n(&dmaBuffers, __ATOMIC_RELAXED);
}
