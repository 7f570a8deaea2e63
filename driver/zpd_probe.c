// SPDX-License-Identifier: GPL-2.0
/*
 * zoq_pcie_drv: PCI probe and remove, BAR 0 and the channel configuration
 * the FPGA announces in it.
 */
#include <linux/delay.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/log2.h>
#include <linux/module.h>
#include <linux/pci.h>
#include <linux/string.h>

#include "zoq_pcie_drv.h"
#include "zoq_compat.h"
#include "zpd_regs.h"

// Brings the PCI device up and down around the single driver state that pPciDrv points to. The
// probe enables the device, requests its interrupts, maps BAR 0, waits for the FPGA's ready bit,
// checks the configuration registers and then allocates the channels. The order matters, because
// register access needs the mapping and buffer addresses must respect the 32-bit DMA mask. Flags
// in the state record what has been acquired, so that a failed probe and a remove can share the
// same release helpers.
#define ZPD_READY_POLL_MS	100
#define ZPD_READY_POLL_MAX	2147483647L
#define ZPD_PCIE_MPS		128

/* Little-endian, low-bit-first layouts the register views assume. */
union zpdLayoutA {
	u32 word;
	struct {
		u32 b0:8;
		u32 b1:8;
		u32 b2:8;
		u32 b3:8;
	} f;
	u8 byte[4];
};

// Mirrors the handshake word: pending bit at bit 0, error at bit 7, then sequence, count and index
// in one byte each.
union zpdLayoutB {
	u32 word;
	struct {
		u32 hsh:1;
		u32 keep:6;
		u32 err:1;
		u32 seq:8;
		u32 num:8;
		u32 idx:8;
	} f;
	u8 byte[4];
};

// Returns 0 if bit fields fill from the low bit and words are stored low byte first, 1 otherwise.
int checkBitFieldMemLayout(void)
{
	union zpdLayoutA a;
	union zpdLayoutB b;

	a.word = 0;
	a.f.b0 = 0x44;
	a.f.b1 = 0x33;
	a.f.b2 = 0x22;
	a.f.b3 = 0x11;
	if (a.word != 0x11223344 || a.byte[0] != 0x44)
		return 1;

	// Here keep = 0x22 sits one bit up and gives 0x44 as the low byte. With seq 0x33, num 0x22 and
	// idx 0x11 above it, the word must read 0x11223344.
	b.word = 0;
	b.f.hsh = 0;
	b.f.keep = 0x22;
	b.f.err = 0;
	b.f.seq = 0x33;
	b.f.num = 0x22;
	b.f.idx = 0x11;
	if (b.word != 0x11223344 || b.byte[3] != 0x11)
		return 1;
	return 0;
}

/* One configuration register: its default and what it may hold. */
struct zpdCfgRule {
	u32 offset;
	// Used when the register reads 0, and then checked like any announced value.
	u32 dflt;
	u32 min;
	u32 max;
	// Set for the NET and MSC counts; the NET paths wrap an index with the ring mask, which works
	// only for a power of two.
	bool pow2;
	bool mult4;
	// Written only once the value has passed, so a rejected value never reaches the configuration.
	u32 *dst;
};

static int zpdCfgCheckOne(const struct zpdCfgRule *r)
{
	void __iomem *reg = zpdBarReg(r->offset);
	u32 v = zpdRegRead(reg);

	// Zero means the FPGA left the choice to the driver. The default is written back so that both
	// sides work with the same number.
	if (v == 0) {
		v = r->dflt;
		zpdRegWrite(reg, v);
	}
	// For example, 12 fails the power-of-two rule, and 10 fails the multiple-of-4 rule because 10
	// & 3 is 2.
	if (v < r->min || v > r->max || (r->pow2 && !is_power_of_2(v)) ||
	    (r->mult4 && (v & 3))) {
		printk(KERN_ALERT "%s: configuration register 0x%03x: bad value 0x%x\n",
		       ZPD_DRIVER_NAME, r->offset, v);
		return 1;
	}
	*r->dst = v;
	return 0;
}

/* Checks run in register order; defaults written stay written. */
static int zpdCfgCheck(struct ZpdModuleData *md)
{
	ZpdDrvCfgPara *c = &md->cfg;
	// The NET sizes have the same minimum, maximum and default, so only that one size is accepted.
	// The IMG counts need not be powers of two.
	const struct zpdCfgRule rules[] = {
		{ ZPD_REG_NET_F2C_NUM, ZPD_CFG_NET_NUM_DEFAULT, ZPD_CFG_NUM_MIN,
		  ZPD_CFG_NUM_MAX, true, false, &c->netF2cNum },
		{ ZPD_REG_NET_F2C_SIZE, ZPD_CFG_NET_SIZE, ZPD_CFG_NET_SIZE,
		  ZPD_CFG_NET_SIZE, false, false, &c->netF2cSize },
		{ ZPD_REG_NET_C2F_NUM, ZPD_CFG_NET_NUM_DEFAULT, ZPD_CFG_NUM_MIN,
		  ZPD_CFG_NUM_MAX, true, false, &c->netC2fNum },
		{ ZPD_REG_NET_C2F_SIZE, ZPD_CFG_NET_SIZE, ZPD_CFG_NET_SIZE,
		  ZPD_CFG_NET_SIZE, false, false, &c->netC2fSize },
		{ ZPD_REG_IMG_F2C_NUM, ZPD_CFG_IMG_NUM_DEFAULT, ZPD_CFG_NUM_MIN,
		  ZPD_CFG_NUM_MAX, false, false, &c->imgF2cNum },
		{ ZPD_REG_IMG_F2C_SIZE, ZPD_CFG_IMG_SIZE_DEFAULT, 4,
		  ZPD_CFG_SIZE_MAX, false, true, &c->imgF2cSize },
		{ ZPD_REG_IMG_C2F_NUM, ZPD_CFG_IMG_NUM_DEFAULT, ZPD_CFG_NUM_MIN,
		  ZPD_CFG_NUM_MAX, false, false, &c->imgC2fNum },
		{ ZPD_REG_IMG_C2F_SIZE, ZPD_CFG_IMG_SIZE_DEFAULT, 4,
		  ZPD_CFG_SIZE_MAX, false, true, &c->imgC2fSize },
		{ ZPD_REG_MSC_F2C_NUM, ZPD_CFG_MSC_NUM_DEFAULT, ZPD_CFG_NUM_MIN,
		  ZPD_CFG_NUM_MAX, true, false, &c->mscF2cNum },
		{ ZPD_REG_MSC_F2C_SIZE, ZPD_CFG_MSC_SIZE_DEFAULT, 4,
		  ZPD_CFG_SIZE_MAX, false, true, &c->mscF2cSize },
		{ ZPD_REG_MSC_C2F_NUM, ZPD_CFG_MSC_NUM_DEFAULT, ZPD_CFG_NUM_MIN,
		  ZPD_CFG_NUM_MAX, true, false, &c->mscC2fNum },
	};
	// Kept out of the table so that the two MSC counts are compared before this register is
	// checked or given its default.
	const struct zpdCfgRule mscC2fSize = {
		ZPD_REG_MSC_C2F_SIZE, ZPD_CFG_MSC_SIZE_DEFAULT, 4,
		ZPD_CFG_SIZE_MAX, false, true, &c->mscC2fSize
	};
	u32 para;
	unsigned int i;

	if (zpdRegRead(zpdBarReg(ZPD_REG_CFG_VERSION)) != ZPD_CFG_VERSION) {
		printk(KERN_ALERT "%s: unsupported configuration version\n",
		       ZPD_DRIVER_NAME);
		return 1;
	}
	c->version = ZPD_CFG_VERSION;

	for (i = 0; i < ARRAY_SIZE(rules); i++)
		if (zpdCfgCheckOne(&rules[i]))
			return 1;
	if (c->mscF2cNum != c->mscC2fNum) {
		printk(KERN_ALERT "%s: MSC F2C count %u differs from C2F count %u\n",
		       ZPD_DRIVER_NAME, c->mscF2cNum, c->mscC2fNum);
		return 1;
	}
	if (zpdCfgCheckOne(&mscC2fSize))
		return 1;

	para = zpdRegRead(zpdBarReg(ZPD_REG_FPGA_PARA));
	if (para == 0) {
		para = ZPD_CFG_FPGA_PARA_DEFAULT;
		zpdRegWrite(zpdBarReg(ZPD_REG_FPGA_PARA), para);
	}
	// Bits 16 to 23 and bits 24 to 31 must each be nonzero: 0x01020000 passes, 0x01000000 does
	// not.
	if (!(para & 0x00FF0000) || !(para & 0xFF000000)) {
		printk(KERN_ALERT "%s: bad FPGA parameter word 0x%08x\n",
		       ZPD_DRIVER_NAME, para);
		return 1;
	}
	c->fpgaPara = para;
	return 0;
}

// Can be called after a partial setup and more than once, as the requested flags and msiNum say
// what is left to free. Handlers go before the vectors, since free_irq needs the interrupt numbers
// still allocated.
int freeMsiIrq(struct ZpdModuleData *md)
{
	unsigned int i;

	for (i = 0; i < ZPD_MSI_COUNT; i++) {
		struct ZpdIrqEntry *e = &md->irqTab[i];

		if (e->requested) {
			free_irq(e->irq, e);
			e->requested = 0;
		}
	}
	if (md->msiNum > 0 && md->pdev)
		zpd_msi_free(md->pdev);
	md->msiNum = 0;
	return 0;
}

static int zpdMsiSetup(struct ZpdModuleData *md, struct pci_dev *pdev)
{
	int n, i;

	n = zpd_msi_alloc(pdev, 1, ZPD_MSI_COUNT);
	// Recorded even when there are too few vectors, so that freeMsiIrq gives them back.
	if (n > 0)
		md->msiNum = n;
	if (n != ZPD_MSI_COUNT) {
		printk(KERN_ALERT "%s: got %d MSI vectors, need %d\n",
		       ZPD_DRIVER_NAME, n, ZPD_MSI_COUNT);
		return 1;
	}
	// MSI messages are memory writes by the device, so they need bus mastering as well as DMA
	// does.
	pci_set_master(pdev);

	for (i = 0; i < ZPD_MSI_COUNT; i++) {
		struct ZpdIrqEntry *e = &md->irqTab[i];

		e->irq = zpd_msi_irq(pdev, i);
		e->vector = i;
		e->requested = 0;
		// The entry is the handler's cookie, and freeMsiIrq must pass the same pointer. A failure
		// here leaves the earlier handlers in place for the caller to undo.
		if (request_irq(e->irq, pciMsiIsrFnc, 0, ZPD_DRIVER_NAME, e)) {
			printk(KERN_ALERT "%s: request_irq %u failed\n",
			       ZPD_DRIVER_NAME, e->irq);
			return 1;
		}
		e->requested = 1;
	}
	return 0;
}

static int zpdBarMap(struct ZpdModuleData *md, struct pci_dev *pdev)
{
	struct ZpdBar *bar = &md->bar0;
	resource_size_t start = pci_resource_start(pdev, 0);
	resource_size_t len = pci_resource_len(pdev, 0);

	memset(bar, 0, sizeof(*bar));
	bar->hnd = zpdNextHnd();
	bar->physAddr = start;
	bar->size = (u32)len;
	if (start && len)
		bar->ioAddr = ioremap_wc(start, len);
	if (!bar->ioAddr || !start || (len & 3)) {
		printk(KERN_ALERT "%s: BAR 0 unusable\n", ZPD_DRIVER_NAME);
		return 1;
	}
	// zpdBarReg adds the offset to bar0.ioAddr, so these pointers can only be formed after the
	// mapping succeeded.
	md->fpgaStatusReg = zpdBarReg(ZPD_REG_FPGA_STATUS);
	md->cpuCtrlReg = zpdBarReg(ZPD_REG_CPU_CTRL);
	md->bar0Mapped = true;
	return 0;
}

// Tests ioAddr rather than bar0Mapped, because zpdBarMap can reject a BAR whose length is not a
// multiple of 4 after having mapped it.
static void zpdBarUnmap(struct ZpdModuleData *md)
{
	if (md->bar0.ioAddr)
		iounmap(md->bar0.ioAddr);
	md->bar0.ioAddr = NULL;
	md->bar0Mapped = false;
	md->fpgaStatusReg = NULL;
	md->cpuCtrlReg = NULL;
}

// Sleeps between reads, so it needs process context. The bound of 2147483647 polls at 100 ms or
// more comes to over six years, so in practice the probe waits until the ready bit appears.
static void zpdWaitFpgaReady(struct ZpdModuleData *md)
{
	long n;

	for (n = 0; n < ZPD_READY_POLL_MAX; n++) {
		if (zpdRegRead(md->fpgaStatusReg) & ZPD_FPGA_STATUS_READY)
			return;
		msleep(ZPD_READY_POLL_MS);
	}
}

/* Disabling the device ends its bus mastering: no DMA after this. */
static void zpdPciDisable(struct ZpdModuleData *md, struct pci_dev *pdev)
{
	if (md->devEnabled) {
		pci_clear_master(pdev);
		pci_disable_device(pdev);
	}
	if (md->regionsRequested)
		pci_release_regions(pdev);
	md->regionsRequested = false;
	md->devEnabled = false;
}

/* Probe failure: the device goes first, then its vectors and memory. */
static void zpdProbeUndo(struct ZpdModuleData *md, struct pci_dev *pdev)
{
	zpdPciDisable(md, pdev);
	freeMsiIrq(md);
	releaseAllComChannels(md);
	zpdBarUnmap(md);
}

// Each failing step jumps to one label, whatever has been acquired by then; the flags cleared at
// the start keep the undo from releasing something this probe never got.
static int pciDevOnline(struct pci_dev *pdev, const struct pci_device_id *id)
{
	struct ZpdModuleData *md = pPciDrv;

	md->pdev = pdev;
	md->devEnabled = false;
	md->regionsRequested = false;

	if (pci_enable_device(pdev))
		goto fail;
	md->devEnabled = true;
	if (pci_request_regions(pdev, ZPD_DRIVER_NAME))
		goto fail;
	md->regionsRequested = true;

	if (zpdMsiSetup(md, pdev))
		goto fail;
	// Not fatal: the device goes on with the payload size it had.
	if (pcie_set_mps(pdev, ZPD_PCIE_MPS))
		printk(KERN_ALERT "%s: max payload size not set\n",
		       ZPD_DRIVER_NAME);
	if (zpdBarMap(md, pdev))
		goto fail;

	zpdWaitFpgaReady(md);
	if (zpdCfgCheck(md))
		goto fail;
	// Descriptors hold 32-bit bus addresses, so this must come before any buffer is allocated or
	// mapped.
	if (dma_set_mask_and_coherent(&pdev->dev, DMA_BIT_MASK(32))) {
		printk(KERN_ALERT "%s: no 32-bit DMA\n", ZPD_DRIVER_NAME);
		goto fail;
	}

	zpdChannelsDescribe(md);
	if (zpdChannelsAlloc(md))
		goto fail;

	/* a probe after module start (device found again) is ready at once */
	if (READ_ONCE(md->irqEnabled))
		zpdRegWrite(md->cpuCtrlReg, ZPD_CPU_CTRL_DRIVER_READY);
	zpdSetProbed(md, true);
	// Does nothing until zoq0 is registered. On a later probe it lets the interface be opened
	// again, which needs the descriptor tables allocated above.
	zpdNetAttach(md);
	wake_up_interruptible(&md->wqOpen);
	return 0;

fail:
	zpdProbeUndo(md, pdev);
	md->initFailure = true;
	return -EIO;
}

/*
 * zoq0 lets go of the NET channel first. Then, with ioctls, mmap and page
 * faults held off, the device is marked gone, user mappings are revoked and
 * the FPGA sees the driver leave; the device is disabled before any of its
 * buffers is freed.
 */
static void pciDevOffline(struct pci_dev *pdev)
{
	struct ZpdModuleData *md = pPciDrv;

	// Closing zoq0 still uses the handshake registers, the interrupt numbers and the DMA device,
	// so it precedes every release below. RTNL is dropped again before the two mutexes are taken.
	zpdNetDetach(md);

	mutex_lock(&md->ioctlLock);
	mutex_lock(&md->mmapLock);
	zpdSetProbed(md, false);
	zpdRevokeUserMappings(md);
	// Must happen while BAR 0 is mapped; the flag covers a device that never got that far.
	if (md->bar0Mapped)
		zpdRegWrite(md->cpuCtrlReg, 0);
	freeMsiIrq(md);
	zpdPciDisable(md, pdev);
	releaseAllComChannels(md);
	zpdBarUnmap(md);
	mutex_unlock(&md->mmapLock);
	mutex_unlock(&md->ioctlLock);
}

static const struct pci_device_id m_pciDevIdTable[] = {
	{ PCI_DEVICE(ZPD_PCI_VENDOR_ID, ZPD_PCI_DEVICE_ID) },
	{ 0, }
};
MODULE_DEVICE_TABLE(pci, m_pciDevIdTable);

// Both callbacks work on the state behind pPciDrv, which must be set up before this driver is
// registered and holds one device at a time.
struct pci_driver m_pciDrvStruct = {
	.name = ZPD_DRIVER_NAME,
	.id_table = m_pciDevIdTable,
	.probe = pciDevOnline,
	.remove = pciDevOffline,
};
