/*
 * Simulation side of the VPU stand-in (not part of the real library): the
 * physical address space the encoder reads frames from, and counters and
 * fault injection for tests.
 *
 * The VPU reads frames by physical address. The stand-in resolves an
 * address to memory of this process through, in this order: the ranges
 * registered here (the default allocator registers its own buffers), the
 * resolver set with imx_vpu_sim_set_phys_resolver, and the function
 * "zoq_fpga_bus_to_virt" when a loaded library (the FPGA simulator's
 * preload library) exports it.
 */
#ifndef IMXVPUAPI_SIM_H
#define IMXVPUAPI_SIM_H

#include <stddef.h>

#include "imxvpuapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Signature of the simulator's resolver and of "zoq_fpga_bus_to_virt". */
typedef void *(*ImxVpuSimPhysResolver)(void *context, imx_vpu_phys_addr_t phys,
				       size_t len);
typedef void *(*ImxVpuSimBusToVirt)(uint32_t bus, size_t len);
#define IMX_VPU_SIM_BUS_TO_VIRT_SYMBOL	"zoq_fpga_bus_to_virt"

/*
 * Makes [phys, phys + len) stand for [virt, virt + len). 0, or -1 when the
 * range is empty, wraps or overlaps a registered one, or the table is full.
 */
int imx_vpu_sim_phys_register(imx_vpu_phys_addr_t phys, size_t len, void *virt);
/* Removes the range starting at phys; 0, or -1 when there is none. */
int imx_vpu_sim_phys_unregister(imx_vpu_phys_addr_t phys);
/* Null clears it; the exported simulator function applies again. */
void imx_vpu_sim_set_phys_resolver(ImxVpuSimPhysResolver resolver, void *context);
/* Memory behind len bytes from phys, or null when they are not known. */
void *imx_vpu_sim_phys_to_virt(imx_vpu_phys_addr_t phys, size_t len);

/* Physical range the default allocator hands out. */
#define IMX_VPU_SIM_DMA_PHYS_BASE	0xE0000000u
#define IMX_VPU_SIM_DMA_PHYS_END	0xFFFFF000u

/* Encoders open and DMA buffers of the default allocator not yet freed. */
int imx_vpu_sim_open_encoders(void);
int imx_vpu_sim_dma_buffers(void);

/*
 * The default allocator's allocations after the next `after` ones fail
 * `count` times; (0, 0) ends the injection.
 */
void imx_vpu_sim_fail_dma_allocations(unsigned int after, unsigned int count);

#ifdef __cplusplus
}
#endif

#endif /* IMXVPUAPI_SIM_H */
