/*
 * Stand-in, kernel side: simulated PCI devices, driver binding, MSI vectors
 * with their interrupt handlers, and the DMA API over the shared file.
 */
#include <linux/dma-mapping.h>
#include <linux/interrupt.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/pci.h>
#include <linux/slab.h>
#include <kstub/kstub.h>

#include "ks_internal.h"

/* Simulates a small PCI bus with fixed tables: devices are created, plugged in and matched against
   registered drivers, whose probe and remove run under ks_dev_lock. A bound driver takes MSI
   vectors from the device's own block of interrupt numbers and attaches handlers to them. Raising
   a vector then looks the number up and calls its handler directly on the raiser's thread, under
   ks_irq_lock. The two locks are separate, so probe or remove can request and free interrupts. The
   DMA calls at the end hand over to the kstub allocator and mapper and ignore the device. */
#define KS_MAX_DEVICES	8
#define KS_MAX_DRIVERS	4
#define KS_MAX_IRQS	64
#define KS_IRQ_BASE	100
/* Keeps the blocks from overlapping: slot 0 owns 100 to 131, slot 7 owns 324 to 355. The handler
   table is shared by all devices and has only 64 entries. */
#define KS_IRQS_PER_DEV	32

struct kstub_pci_state {
	struct pci_driver *drv;
	/* Upper bound on the vectors granted; a negative value means no bound. */
	int msi_limit;
	unsigned int irq_base;
	unsigned int nvec;
	int enabled, regions, master;
	int plugged;
};

static struct pci_dev *ks_devs[KS_MAX_DEVICES];
static struct pci_driver *ks_drvs[KS_MAX_DRIVERS];

/* An entry is in use exactly while its handler is non-NULL; irq and dev_id mean nothing otherwise. */
static struct {
	unsigned int irq;
	irq_handler_t handler;
	void *dev_id;
	const char *name;
} ks_irqs[KS_MAX_IRQS];
static struct kstub_mutex ks_irq_lock;	/* one CPU: handlers never overlap */
static struct kstub_mutex ks_dev_lock;	/* probe and remove, one at a time */

static const struct pci_device_id *ks_match(struct pci_driver *drv,
					    struct pci_dev *pdev)
{
	const struct pci_device_id *id;

	/* The table ends at an entry whose vendor and device are both zero; a driver with no table
	   matches nothing. */
	for (id = drv->id_table; id && (id->vendor || id->device); id++) {
		if ((id->vendor == PCI_ANY_ID || id->vendor == pdev->vendor) &&
		    (id->device == PCI_ANY_ID || id->device == pdev->device))
			return id;
	}
	return NULL;
}

/* Under ks_dev_lock: -ENODEV when drv does not drive pdev. */
static int ks_try_bind(struct pci_driver *drv, struct pci_dev *pdev)
{
	const struct pci_device_id *id;
	int ret;

	/* An unplugged or already bound device gives the same -ENODEV as a mismatch, so callers can
	   offer every pair without checking first. */
	if (!pdev->kstub->plugged || pdev->kstub->drv ||
	    !(id = ks_match(drv, pdev)))
		return -ENODEV;
	ret = drv->probe(pdev, id);
	/* The driver is recorded only once probe succeeds, so a failed probe leaves the device free
	   for another driver, and kstub_pci_bound still says 0 during probe. */
	if (ret == 0)
		pdev->kstub->drv = drv;
	return ret;
}

/* Under ks_dev_lock. */
static void ks_unbind(struct pci_dev *pdev)
{
	struct pci_driver *drv = pdev->kstub->drv;

	if (drv->remove)
		drv->remove(pdev);
	pdev->kstub->drv = NULL;
}

int kstub_pci_unbind(struct pci_dev *pdev)
{
	int ret = -ENODEV;

	KSTUB_MIGHT_SLEEP("kstub_pci_unbind");
	kstub_mutex_lock(&ks_dev_lock);
	if (pdev->kstub->drv) {
		ks_unbind(pdev);
		ret = 0;
	}
	kstub_mutex_unlock(&ks_dev_lock);
	return ret;
}

int kstub_pci_bind(struct pci_dev *pdev)
{
	int i, ret = -ENODEV;

	KSTUB_MIGHT_SLEEP("kstub_pci_bind");
	kstub_mutex_lock(&ks_dev_lock);
	if (pdev->kstub->drv)
		ret = -EBUSY;
	/* Only -ENODEV moves on to the next driver. Success, -EBUSY from above or any other probe
	   error ends the search and is returned. */
	for (i = 0; i < KS_MAX_DRIVERS && ret == -ENODEV; i++)
		if (ks_drvs[i])
			ret = ks_try_bind(ks_drvs[i], pdev);
	kstub_mutex_unlock(&ks_dev_lock);
	return ret;
}

/* The device enters the table unplugged, so no driver can bind it until kstub_pci_plug; that
   leaves time to lower its MSI limit first. Returns NULL when all slots are taken. */
struct pci_dev *kstub_pci_new_device(uint16_t vendor, uint16_t device,
				     uint32_t bar0_len, void **bar0)
{
	struct pci_dev *pdev;
	void *kaddr;
	int i, slot = -1;

	for (i = 0; i < KS_MAX_DEVICES; i++)
		if (!ks_devs[i]) {
			slot = i;
			break;
		}
	if (slot < 0)
		return NULL;
	pdev = kzalloc(sizeof(*pdev), GFP_KERNEL);
	pdev->kstub = kzalloc(sizeof(*pdev->kstub), GFP_KERNEL);
	pdev->vendor = vendor;
	pdev->device = device;
	pdev->subsystem_vendor = vendor;
	pdev->subsystem_device = device;
	snprintf(pdev->dev.name, sizeof(pdev->dev.name), "0000:01:%02x.0", slot);
	pdev->kstub->msi_limit = KS_IRQS_PER_DEV;
	pdev->kstub->irq_base = KS_IRQ_BASE + (unsigned int)slot * KS_IRQS_PER_DEV;
	if (bar0_len) {
		pdev->resource[0].start = kstub_bar_reserve(bar0_len, &kaddr);
		/* The end address is inclusive: a BAR of 0x1000 bytes ends at start + 0xfff. */
		pdev->resource[0].end = pdev->resource[0].start + bar0_len - 1;
		if (bar0)
			*bar0 = kaddr;
	}
	ks_devs[slot] = pdev;
	return pdev;
}

void kstub_pci_plug(struct pci_dev *pdev)
{
	int i;

	kstub_mutex_lock(&ks_dev_lock);
	pdev->kstub->plugged = 1;
	/* Needs no early exit: once one driver has bound, ks_try_bind turns the rest away. Probe
	   errors are dropped here, so callers learn the outcome from kstub_pci_bound. */
	for (i = 0; i < KS_MAX_DRIVERS; i++)
		if (ks_drvs[i])
			ks_try_bind(ks_drvs[i], pdev);
	kstub_mutex_unlock(&ks_dev_lock);
}

struct pci_dev *kstub_pci_add_device(uint16_t vendor, uint16_t device,
				     uint32_t bar0_len, void **bar0)
{
	struct pci_dev *pdev = kstub_pci_new_device(vendor, device, bar0_len,
						    bar0);

	if (pdev)
		kstub_pci_plug(pdev);
	return pdev;
}

void kstub_pci_set_msi_limit(struct pci_dev *pdev, int max_vectors)
{
	pdev->kstub->msi_limit = max_vectors;
}

int kstub_pci_bound(struct pci_dev *pdev)
{
	return pdev->kstub->drv != NULL;
}

int pci_register_driver(struct pci_driver *drv)
{
	int i, slot = -1;

	KSTUB_MIGHT_SLEEP("pci_register_driver");
	kstub_mutex_lock(&ks_dev_lock);
	for (i = 0; i < KS_MAX_DRIVERS; i++)
		if (!ks_drvs[i]) {
			slot = i;
			break;
		}
	/* The driver stays registered even if no device matches or a probe fails, so devices plugged
	   later are still offered to it. */
	if (slot >= 0) {
		ks_drvs[slot] = drv;
		for (i = 0; i < KS_MAX_DEVICES; i++)
			if (ks_devs[i])
				ks_try_bind(drv, ks_devs[i]);
	}
	kstub_mutex_unlock(&ks_dev_lock);
	return slot < 0 ? -ENOMEM : 0;
}

void pci_unregister_driver(struct pci_driver *drv)
{
	int i;

	KSTUB_MIGHT_SLEEP("pci_unregister_driver");
	kstub_mutex_lock(&ks_dev_lock);
	for (i = 0; i < KS_MAX_DEVICES; i++) {
		struct pci_dev *pdev = ks_devs[i];

		if (pdev && pdev->kstub->drv == drv)
			ks_unbind(pdev);
	}
	for (i = 0; i < KS_MAX_DRIVERS; i++)
		if (ks_drvs[i] == drv)
			ks_drvs[i] = NULL;
	kstub_mutex_unlock(&ks_dev_lock);
}

/* Drops everything without calling any driver's remove. Device pointers obtained earlier are
   invalid afterwards. */
void ks_pci_reset(void)
{
	int i;

	for (i = 0; i < KS_MAX_DEVICES; i++) {
		if (ks_devs[i]) {
			kfree(ks_devs[i]->kstub);
			kfree(ks_devs[i]);
			ks_devs[i] = NULL;
		}
	}
	memset(ks_drvs, 0, sizeof(ks_drvs));
	memset(ks_irqs, 0, sizeof(ks_irqs));
}

int pci_enable_device(struct pci_dev *dev)
{
	dev->kstub->enabled = 1;
	return 0;
}

void pci_disable_device(struct pci_dev *dev)
{
	dev->kstub->enabled = 0;
}

int pci_request_regions(struct pci_dev *dev, const char *name)
{
	(void)name;
	if (dev->kstub->regions)
		return -EBUSY;
	dev->kstub->regions = 1;
	return 0;
}

void pci_release_regions(struct pci_dev *dev)
{
	dev->kstub->regions = 0;
}

void pci_set_master(struct pci_dev *dev)
{
	dev->kstub->master = 1;
}

void pci_clear_master(struct pci_dev *dev)
{
	dev->kstub->master = 0;
}

int pcie_set_mps(struct pci_dev *dev, int mps)
{
	(void)dev;
	/* Accepts powers of two from 128 to 4096: 256 & 255 is 0 and passes, 384 & 383 is 256 and
	   fails. */
	return (mps >= 128 && mps <= 4096 && !(mps & (mps - 1))) ? 0 : -EINVAL;
}

/* --- MSI vectors and interrupt handlers --- */

int pci_alloc_irq_vectors(struct pci_dev *dev, unsigned int min_vecs,
			  unsigned int max_vecs, unsigned int flags)
{
	unsigned int n = max_vecs;

	if (!(flags & PCI_IRQ_MSI) || dev->msi_enabled || min_vecs > max_vecs)
		return -EINVAL;
	/* Asking for 1 to 32 vectors with a limit of 4 grants 4; asking for at least 8 fails with
	   -ENOSPC, as does a limit of 0. */
	if (dev->kstub->msi_limit >= 0 && n > (unsigned int)dev->kstub->msi_limit)
		n = (unsigned int)dev->kstub->msi_limit;
	if (n < min_vecs || n == 0)
		return -ENOSPC;
	dev->kstub->nvec = n;
	dev->msi_enabled = 1;
	dev->irq = dev->kstub->irq_base;
	return (int)n;
}

int pci_irq_vector(struct pci_dev *dev, unsigned int nr)
{
	if (nr >= dev->kstub->nvec)
		return -EINVAL;
	return (int)(dev->kstub->irq_base + nr);
}

void pci_free_irq_vectors(struct pci_dev *dev)
{
	/* With the count at zero, pci_irq_vector refuses every index. Handlers stay in the table until
	   free_irq. */
	dev->kstub->nvec = 0;
	dev->msi_enabled = 0;
}

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *name, void *dev_id)
{
	int i, slot = -1, ret = 0;

	(void)flags;
	kstub_mutex_lock(&ks_irq_lock);
	/* Runs through the whole table even after finding a free entry, because a later one may
	   already hold this number. Flags are ignored, so an interrupt is not shared. */
	for (i = 0; i < KS_MAX_IRQS; i++) {
		if (ks_irqs[i].handler && ks_irqs[i].irq == irq)
			ret = -EBUSY;
		if (!ks_irqs[i].handler && slot < 0)
			slot = i;
	}
	if (!ret && slot < 0)
		ret = -ENOMEM;
	if (!ret) {
		ks_irqs[slot].irq = irq;
		ks_irqs[slot].handler = handler;
		ks_irqs[slot].dev_id = dev_id;
		ks_irqs[slot].name = name;
	}
	kstub_mutex_unlock(&ks_irq_lock);
	return ret;
}

/* Waits for a running handler, as the kernel's does. */
const void *free_irq(unsigned int irq, void *dev_id)
{
	const char *name = NULL;
	int i;

	KSTUB_MIGHT_SLEEP("free_irq");
	kstub_mutex_lock(&ks_irq_lock);
	for (i = 0; i < KS_MAX_IRQS; i++) {
		if (ks_irqs[i].handler && ks_irqs[i].irq == irq &&
		    ks_irqs[i].dev_id == dev_id) {
			name = ks_irqs[i].name;
			memset(&ks_irqs[i], 0, sizeof(ks_irqs[i]));
		}
	}
	kstub_mutex_unlock(&ks_irq_lock);
	if (!name)
		printk(KERN_WARNING "kstub: free_irq of unrequested irq %u\n", irq);
	return name;
}

void synchronize_irq(unsigned int irq)
{
	(void)irq;
	KSTUB_MIGHT_SLEEP("synchronize_irq");
	/* kstub_pci_raise_msi holds this lock while a handler runs, so getting it means any handler
	   running before has returned. */
	kstub_mutex_lock(&ks_irq_lock);
	kstub_mutex_unlock(&ks_irq_lock);
}

/* Returns 1 if the handler reported IRQ_HANDLED, 0 if it did not, and -1 if the vector is not
   allocated or has no handler. */
int kstub_pci_raise_msi(struct pci_dev *pdev, unsigned int vector)
{
	unsigned int irq;
	int i, ret = -1;

	if (!pdev->msi_enabled || vector >= pdev->kstub->nvec)
		return -1;
	irq = pdev->kstub->irq_base + vector;
	kstub_mutex_lock(&ks_irq_lock);
	for (i = 0; i < KS_MAX_IRQS; i++) {
		if (ks_irqs[i].handler && ks_irqs[i].irq == irq) {
			/* Marks the handler as atomic context. */
			kstub_atomic_enter("hard interrupt handler");
			ret = ks_irqs[i].handler((int)irq, ks_irqs[i].dev_id) ==
			      IRQ_HANDLED;
			kstub_atomic_exit();
			break;
		}
	}
	kstub_mutex_unlock(&ks_irq_lock);
	return ret;
}

/* --- DMA --- */

int dma_set_mask_and_coherent(struct device *dev, u64 mask)
{
	(void)dev;
	/* Masks narrower than 32 bits are refused; wider ones pass, but the mask is not stored. */
	return mask >= DMA_BIT_MASK(32) ? 0 : -EIO;
}

int dma_set_coherent_mask(struct device *dev, u64 mask)
{
	return dma_set_mask_and_coherent(dev, mask);
}

int dma_set_mask(struct device *dev, u64 mask)
{
	return dma_set_mask_and_coherent(dev, mask);
}

void *kstub_dma_alloc_coherent(struct device *dev, size_t size,
			       dma_addr_t *bus, gfp_t gfp)
{
	uint64_t b = 0;
	void *p;

	(void)dev;
	(void)gfp;
	/* On failure the caller gets NULL and a bus address of 0. */
	p = kstub_dma_alloc(size, &b);
	*bus = p ? b : 0;
	return p;
}

void dma_free_coherent(struct device *dev, size_t size, void *kaddr,
		       dma_addr_t bus)
{
	(void)dev;
	(void)bus;
	kstub_dma_free(kaddr, size);
}

dma_addr_t dma_map_single(struct device *dev, void *ptr, size_t size,
			  enum dma_data_direction dir)
{
	(void)dev;
	(void)dir;
	return kstub_dma_map(ptr, size);
}

void dma_unmap_single(struct device *dev, dma_addr_t bus, size_t size,
		      enum dma_data_direction dir)
{
	(void)dev;
	(void)dir;
	kstub_dma_unmap(bus, size);
}

int dma_mapping_error(struct device *dev, dma_addr_t bus)
{
	(void)dev;
	/* Failure is this one reserved value, so a mapping must be tested here and not against zero. */
	return bus == KSTUB_DMA_ERROR;
}

