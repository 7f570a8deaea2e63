/*
 * Internals shared by the stand-in's sources.
 */
#ifndef IMXVPU_INTERNAL_H
#define IMXVPU_INTERNAL_H

#include "imxvpuapi/imxvpuapi.h"
#include "imxvpuapi/imxvpuapi_sim.h"

/* One line on standard error, prefixed "imxvpu: ". */
void imxVpuLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Counters behind imx_vpu_sim_open_encoders / imx_vpu_sim_dma_buffers. */
void imxVpuCountEncoder(int delta);
void imxVpuCountDmaBuffer(int delta);

/*
 * Finds a free page-aligned range of len bytes in the default allocator's
 * physical window and registers it for virt; 0 when there is none.
 */
imx_vpu_phys_addr_t imxVpuPhysReserve(size_t len, void *virt);

#endif /* IMXVPU_INTERNAL_H */
