/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Kernel calls whose form changed between the 4.14 target and newer
 * kernels; every version difference of the driver lives here.
 */
#ifndef ZOQ_COMPAT_H
#define ZOQ_COMPAT_H

#include <linux/version.h>
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/etherdevice.h>
#include <linux/mm.h>
#include <linux/netdevice.h>
#include <linux/pci.h>
#include <linux/uaccess.h>

/* access_ok lost its type argument in 5.0. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 0, 0)
#define zpd_access_ok(write, addr, size)	access_ok(addr, size)
#else
#define zpd_access_ok(write, addr, size) \
	access_ok((write) ? VERIFY_WRITE : VERIFY_READ, addr, size)
#endif

/* dma_alloc_coherent zeroes since 5.0; dma_zalloc_coherent went away. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 0, 0)
#define zpd_dma_zalloc_coherent(dev, size, bus, gfp) \
	dma_alloc_coherent(dev, size, bus, gfp)
#else
#define zpd_dma_zalloc_coherent(dev, size, bus, gfp) \
	dma_zalloc_coherent(dev, size, bus, gfp)
#endif

/* netif_napi_add dropped its weight argument in 5.19 (now _weight). */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 19, 0)
#define zpd_netif_napi_add(dev, napi, poll, weight) \
	netif_napi_add_weight(dev, napi, poll, weight)
#else
#define zpd_netif_napi_add(dev, napi, poll, weight) \
	netif_napi_add(dev, napi, poll, weight)
#endif

/* class_create lost its owner argument in 6.4. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
#define zpd_class_create(name)	class_create(name)
#else
#define zpd_class_create(name)	class_create(THIS_MODULE, name)
#endif

/* The class devnode callback takes a const device since 6.2. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
#define ZPD_DEVNODE_DEV	const struct device
#else
#define ZPD_DEVNODE_DEV	struct device
#endif

/* dev_addr is read-only since 5.15; eth_hw_addr_set writes it. */
static inline void zpd_set_mac(struct net_device *dev, const u8 *addr)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(5, 15, 0)
	eth_hw_addr_set(dev, addr);
#else
	memcpy(dev->dev_addr, addr, ETH_ALEN);
#endif
}

/* MSI vectors: the irq-vector interface exists since 4.8. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 8, 0)
#define zpd_msi_alloc(pdev, min, max) \
	pci_alloc_irq_vectors(pdev, min, max, PCI_IRQ_MSI)
#define zpd_msi_irq(pdev, i)	pci_irq_vector(pdev, i)
#define zpd_msi_free(pdev)	pci_free_irq_vectors(pdev)
#else
#define zpd_msi_alloc(pdev, min, max)	pci_enable_msi_range(pdev, min, max)
#define zpd_msi_irq(pdev, i)	((int)(pdev)->irq + (i))
#define zpd_msi_free(pdev)	pci_disable_msi(pdev)
#endif

/* Fault handlers return vm_fault_t since 4.17, where vmf_insert_pfn took
 * over from vm_insert_pfn and its error numbers. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 17, 0)
typedef vm_fault_t zpd_vm_fault_t;
#define zpd_insert_pfn(vma, addr, pfn)	vmf_insert_pfn(vma, addr, pfn)
#else
typedef int zpd_vm_fault_t;
static inline int zpd_insert_pfn(struct vm_area_struct *vma,
				 unsigned long addr, unsigned long pfn)
{
	int err = vm_insert_pfn(vma, addr, pfn);

	if (err == -ENOMEM)
		return VM_FAULT_OOM;
	if (err < 0 && err != -EBUSY)
		return VM_FAULT_SIGBUS;
	return VM_FAULT_NOPAGE;
}
#endif

/* vm_flags are written through vm_flags_set since 6.3. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
#define zpd_vm_flags_set(vma, flags)	vm_flags_set(vma, flags)
#else
#define zpd_vm_flags_set(vma, flags)	((vma)->vm_flags |= (flags))
#endif

#endif /* ZOQ_COMPAT_H */
