// SPDX-License-Identifier: GPL-2.0
/*
 * zoq_pcie_drv: module start and exit.
 */
#include <linux/delay.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>

#include "zoq_pcie_drv.h"
#include "zpd_regs.h"

MODULE_DESCRIPTION("ZoQ Vision PCIe Driver");
MODULE_LICENSE("GPL");

static struct ZpdModuleData m_moduleData;
struct ZpdModuleData *pPciDrv = &m_moduleData;

#define ZPD_LINE52 "===================================================="
#define ZPD_LINE37 "*************************************"

static void drvStartBanner(void)
{
	printk(KERN_ALERT "\n");
	printk(KERN_ALERT "\n");
	printk(KERN_ALERT ZPD_LINE52 "\n");
	printk(KERN_ALERT "============== ZoQ PCIe Driver Start  ==============\n");
	printk(KERN_ALERT ZPD_LINE52 "\n");
	printk(KERN_ALERT "\n");
	printk(KERN_ALERT "Driver:%s  v%d.%d.%d.\n", ZPD_DRIVER_NAME,
	       ZPD_DRV_VERSION_MAJOR, ZPD_DRV_VERSION_MINOR,
	       ZPD_DRV_VERSION_PATCH);
	printk(KERN_ALERT "\n");
}

static int __init drvInit(void)
{
	struct ZpdModuleData *md = pPciDrv;

	memset(md, 0, sizeof(*md));
	zpdHndReset();
	zpdNetResetCounters();
	zpdTestCmdsReset();
	drvStartBanner();

	if (checkBitFieldMemLayout())
		md->initFailure = true;

	zpdIrqInit(md);
	spin_lock_init(&md->stateLock);
	mutex_init(&md->ioctlLock);
	mutex_init(&md->mmapLock);
	mutex_init(&md->readLock);
	init_waitqueue_head(&pPciDrv->wqOpen);

	/* The probe of a present FPGA runs inside the PCI registration. */
	if (zpdChardevCreate(md)) {
		md->initFailure = true;
	} else if (pci_register_driver(&m_pciDrvStruct)) {
		printk(KERN_ALERT "%s: PCI driver registration failed\n",
		       ZPD_DRIVER_NAME);
		zpdChardevDestroy(md);
		md->initFailure = true;
	}

	if (zpdNetCreate(md))
		md->initFailure = true;

	if (md->initFailure) {
		printk(KERN_ALERT "\a\a\a\n");
		printk(KERN_ALERT ZPD_LINE37 "\n");
		printk(KERN_ALERT " ZoQ PCIe driver module init error!\n");
		printk(KERN_ALERT ZPD_LINE37 "\n");
		return 1;
	}
	if (!md->bar0Mapped)
		return 1;

	zpdRegWrite(md->cpuCtrlReg, 0);
	zpdRegWrite(md->cpuCtrlReg, ZPD_CPU_CTRL_DRIVER_READY);
	WRITE_ONCE(md->irqEnabled, true);
	printk(KERN_ALERT "============== ZoQ PCIe Driver Ready ==============\n");
	return 0;
}

/*
 * Interrupts stop first so that nothing schedules the poll or the tasklet
 * while the net device and the channels go away; the net device is freed
 * only after NAPI is deleted and the PCI remove has run.
 */
static void __exit drvExit(void)
{
	struct ZpdModuleData *md = pPciDrv;

	zpdIrqStop(md);
	if (md->bar0Mapped)
		zpdRegWrite(md->cpuCtrlReg, 0);

	zpdNetUnregister(md);
	if (md->cdev) {
		pci_unregister_driver(&m_pciDrvStruct);
		zpdChardevDestroy(md);
	}
	zpdNetFree(md);

	msleep(20);
	printk(KERN_ALERT "======== ZoQ PCIe Driver Exit Successfully ========\n");
}

module_init(drvInit);
module_exit(drvExit);
