/*
 * Stand-in: device registers live in the shared file; every access is one
 * atomic 32-bit load (acquire) or store (release). Each ioremap is a
 * mapping of its own; after iounmap every access through it faults.
 */
#ifndef _KSTUB_LINUX_IO_H
#define _KSTUB_LINUX_IO_H
#include <linux/string.h>
#include <linux/types.h>
#include <asm/barrier.h>
#include <kstub/kstub_core.h>

static inline phys_addr_t virt_to_phys(const volatile void *addr)
{
	return kstub_virt_to_phys((const void *)addr);
}

static inline u32 readl(const volatile void __iomem *addr)
{
	return __atomic_load_n((const volatile u32 *)addr, __ATOMIC_ACQUIRE);
}

static inline void writel(u32 val, volatile void __iomem *addr)
{
	__atomic_store_n((volatile u32 *)addr, val, __ATOMIC_RELEASE);
}

#define ioread32(a)		readl(a)
#define iowrite32(v, a)		writel(v, a)
#define readl_relaxed(a)	readl(a)
#define writel_relaxed(v, a)	writel(v, a)

static inline void memcpy_fromio(void *dst, const volatile void __iomem *src,
				 size_t n)
{
	size_t i;

	for (i = 0; i + 4 <= n; i += 4) {
		u32 v = readl((const volatile u8 *)src + i);

		memcpy((u8 *)dst + i, &v, 4);
	}
	for (; i < n; i++)
		((u8 *)dst)[i] = ((const volatile u8 *)src)[i];
}

static inline void __iomem *ioremap_wc(phys_addr_t phys, size_t len)
{
	return kstub_ioremap(phys, len);
}
#define ioremap(phys, len)	ioremap_wc(phys, len)
#define ioremap_nocache(phys, len)	ioremap_wc(phys, len)

static inline void iounmap(volatile void __iomem *addr)
{
	kstub_iounmap((const void *)addr);
}
#endif
