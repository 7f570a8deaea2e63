/*
 * Stand-in: coherent memory comes out of the shared file with 32-bit bus
 * addresses, in a kernel mapping of its own that faults once freed;
 * streaming mappings get bus addresses from a table that leads back to the
 * mapped memory.
 */
#ifndef _KSTUB_LINUX_DMA_MAPPING_H
#define _KSTUB_LINUX_DMA_MAPPING_H
#include <linux/device.h>
#include <linux/gfp.h>
#include <linux/mm.h>
#include <linux/types.h>

enum dma_data_direction {
	DMA_BIDIRECTIONAL = 0,
	DMA_TO_DEVICE = 1,
	DMA_FROM_DEVICE = 2,
	DMA_NONE = 3,
};

#define DMA_BIT_MASK(n)	(((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))

int dma_set_mask_and_coherent(struct device *dev, u64 mask);
int dma_set_coherent_mask(struct device *dev, u64 mask);
int dma_set_mask(struct device *dev, u64 mask);

void *kstub_dma_alloc_coherent(struct device *dev, size_t size,
			       dma_addr_t *bus, gfp_t gfp);
#define dma_alloc_coherent(dev, size, bus, gfp) ({ \
	kstub_gfp_might_sleep(gfp, "dma_alloc_coherent"); \
	kstub_dma_alloc_coherent(dev, size, bus, gfp); \
})
/* The 4.14 zeroing form; the stand-in zeroes either way. */
#define dma_zalloc_coherent(dev, size, bus, gfp) \
	dma_alloc_coherent(dev, size, bus, gfp)
void dma_free_coherent(struct device *dev, size_t size, void *kaddr,
		       dma_addr_t bus);

dma_addr_t dma_map_single(struct device *dev, void *ptr, size_t size,
			  enum dma_data_direction dir);
void dma_unmap_single(struct device *dev, dma_addr_t bus, size_t size,
		      enum dma_data_direction dir);
int dma_mapping_error(struct device *dev, dma_addr_t bus);
static inline void dma_sync_single_for_cpu(struct device *dev, dma_addr_t bus,
					   size_t size,
					   enum dma_data_direction dir)
{
	(void)dev; (void)bus; (void)size; (void)dir;
}
static inline void dma_sync_single_for_device(struct device *dev,
					      dma_addr_t bus, size_t size,
					      enum dma_data_direction dir)
{
	(void)dev; (void)bus; (void)size; (void)dir;
}
#endif
