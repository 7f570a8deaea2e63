// Kernel-side calls for the stand-in's own tests.
#include <linux/delay.h>
#include <linux/dma-mapping.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/pci.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <kstub/kstub.h>

#include "kstub_calls.h"

// A zeroed device that serves only as the argument of the DMA calls below.
static struct device ksDev;

// mutex_lock may sleep, which is forbidden while a spin lock is held.
void ksCallMutexUnderSpinLock(void)
{
	spinlock_t lock;
	struct mutex m;

	spin_lock_init(&lock);
	mutex_init(&m);
	spin_lock(&lock);
	mutex_lock(&m);
	mutex_unlock(&m);
	spin_unlock(&lock);
}

void ksCallSleepingAllocWithBottomHalvesOff(void)
{
	local_bh_disable();
	// GFP_KERNEL allows the allocator to sleep; kfree accepts NULL, so a failed allocation needs
	// no check.
	kfree(kmalloc(16, GFP_KERNEL));
	local_bh_enable();
}

static void sleepyTasklet(unsigned long data)
{
	msleep(1);
}

void ksCallMsleepInTasklet(void)
{
	static struct tasklet_struct t;

	tasklet_init(&t, sleepyTasklet, 0);
	tasklet_schedule(&t);
	kstub_softirq_run();
}

void ksCallCopyToUserInInterruptHandler(void)
{
	char src[4] = { 1, 2, 3, 4 }, dst[4];
	unsigned long flags;
	spinlock_t lock;

	/* a handler runs with interrupts off, as under this lock */
	spin_lock_init(&lock);
	spin_lock_irqsave(&lock, flags);
	// Touching user memory may fault and sleep. The result counts the bytes left uncopied and must
	// not be ignored, hence the branch.
	if (copy_to_user((void __user *)dst, src, sizeof(src)))
		dst[0] = 0;
	spin_unlock_irqrestore(&lock, flags);
}

// The counterpart of sleepyTasklet: GFP_ATOMIC does not sleep, and mdelay spins where msleep would
// schedule.
static void atomicTasklet(unsigned long data)
{
	kfree(kmalloc(16, GFP_ATOMIC));
	mdelay(1);
}

int ksCallAtomicWorkInAtomicContext(void)
{
	static struct tasklet_struct t;
	spinlock_t lock;

	spin_lock_init(&lock);
	spin_lock_bh(&lock);
	kfree(kzalloc(32, GFP_ATOMIC));
	udelay(1);
	spin_unlock_bh(&lock);

	tasklet_init(&t, atomicTasklet, 0);
	tasklet_schedule(&t);
	kstub_softirq_run();

	/* and once every level is left, sleeping is fine again */
	msleep(1);
	// Zero means that each lock and tasklet level entered above was also left.
	return kstub_in_atomic();
}

void *ksCoherentFreed(size_t size)
{
	dma_addr_t bus;
	void *p = dma_alloc_coherent(&ksDev, size, &bus, GFP_KERNEL);

	if (p) {
		// Writing the whole block before it is freed shows that the memory was usable.
		memset(p, 0xA5, size);
		dma_free_coherent(&ksDev, size, p, bus);
	}
	// The memory is already freed: the caller may treat this as an address to probe, not as
	// storage.
	return p;
}

void *ksBarUnmapped(struct pci_dev *pdev)
{
	void __iomem *p = ioremap_wc(pci_resource_start(pdev, 0),
				     pci_resource_len(pdev, 0));

	if (p) {
		writel(0x12345678, p);
		iounmap(p);
	}
	// The mapping is gone here too; the cast only drops the __iomem marking.
	return (void __force *)p;
}

void ksCallInsertPfnIntoPrivateMapping(void)
{
	// One page, 0x1000 bytes. VM_MAYWRITE without VM_SHARED is what marks a mapping as
	// copy-on-write.
	struct vm_area_struct vma = {
		.vm_start = 0x10000000ul,
		.vm_end = 0x10001000ul,
		.vm_flags = VM_READ | VM_MAYREAD | VM_MAYWRITE | VM_PFNMAP,
	};

	vm_insert_pfn(&vma, vma.vm_start, 0);
}
