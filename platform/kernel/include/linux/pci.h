/* Stand-in: PCI drivers and the simulated devices they bind to. */
#ifndef _KSTUB_LINUX_PCI_H
#define _KSTUB_LINUX_PCI_H
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/errno.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/types.h>

/* Declares how a PCI driver meets its device. A pci_driver brings an id table with probe and
   remove callbacks to pci_register_driver, and the pci_dev given to those callbacks carries the
   ids, the interrupt number and the BAR ranges. The pci_resource macros read those ranges straight
   from the resource array, so bar must stay below PCI_NUM_RESOURCES. */
#define PCI_ANY_ID	(~0U)
/* Uses designated initialisers, so class, class_mask and driver_data are zero unless the table
   entry sets them too. */
#define PCI_DEVICE(vend, dev) \
	.vendor = (vend), .device = (dev), \
	.subvendor = PCI_ANY_ID, .subdevice = PCI_ANY_ID

/* Single bits, so several kinds can be combined in one flags argument. */
#define PCI_IRQ_LEGACY	(1 << 0)
#define PCI_IRQ_MSI	(1 << 1)
#define PCI_IRQ_MSIX	(1 << 2)
#define PCI_NUM_RESOURCES	6

struct pci_device_id {
	u32 vendor, device;
	u32 subvendor, subdevice;
	u32 class, class_mask;
	unsigned long driver_data;
};

struct resource {
	resource_size_t start;
	resource_size_t end;
	const char *name;
	unsigned long flags;
};

struct kstub_pci_state;

struct pci_dev {
	struct device dev;
	unsigned short vendor;
	unsigned short device;
	unsigned short subsystem_vendor;
	unsigned short subsystem_device;
	unsigned int irq;
	struct resource resource[PCI_NUM_RESOURCES];
	unsigned int msi_enabled:1;
	struct kstub_pci_state *kstub;
};

struct pci_driver {
	const char *name;
	const struct pci_device_id *id_table;
	int (*probe)(struct pci_dev *dev, const struct pci_device_id *id);
	void (*remove)(struct pci_dev *dev);
};

int pci_register_driver(struct pci_driver *drv);
void pci_unregister_driver(struct pci_driver *drv);

int pci_enable_device(struct pci_dev *dev);
void pci_disable_device(struct pci_dev *dev);
int pci_request_regions(struct pci_dev *dev, const char *name);
void pci_release_regions(struct pci_dev *dev);
void pci_set_master(struct pci_dev *dev);
void pci_clear_master(struct pci_dev *dev);
int pcie_set_mps(struct pci_dev *dev, int mps);

int pci_alloc_irq_vectors(struct pci_dev *dev, unsigned int min_vecs,
			  unsigned int max_vecs, unsigned int flags);
int pci_irq_vector(struct pci_dev *dev, unsigned int nr);
void pci_free_irq_vectors(struct pci_dev *dev);

#define pci_resource_start(dev, bar)	((dev)->resource[(bar)].start)
#define pci_resource_end(dev, bar)	((dev)->resource[(bar)].end)
/* The end address is inclusive, hence the + 1: 0xF0000000 to 0xF0000FFF gives 0x1000. A BAR with
   start and end both 0 counts as empty, where the plain formula would give 1. */
#define pci_resource_len(dev, bar)					\
	((pci_resource_start(dev, bar) == 0 &&				\
	  pci_resource_end(dev, bar) == pci_resource_start(dev, bar)) ? 0 : \
	 (pci_resource_end(dev, bar) - pci_resource_start(dev, bar) + 1))
#endif
