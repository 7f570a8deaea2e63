// SPDX-License-Identifier: GPL-2.0
/*
 * zoq_pcie_drv: MSI interrupts. NET vectors start the receive poll and the
 * transmit completion; every other vector becomes one event byte in the
 * 8-entry FIFO that read() hands to user space.
 */
#include <linux/compiler.h>
#include <linux/interrupt.h>
#include <linux/kfifo.h>
#include <linux/netdevice.h>
#include <linux/spinlock.h>
#include <linux/wait.h>

#include "zoq_pcie_drv.h"

void zpdIrqInit(struct ZpdModuleData *md)
{
	spin_lock_init(&md->irqMan.lock);
	INIT_KFIFO(md->irqMan.fifo);
	init_waitqueue_head(&pPciDrv->irqMan.wqRead);
}

/* Nothing is scheduled or queued once this returns. */
void zpdIrqStop(struct ZpdModuleData *md)
{
	unsigned int i;

	WRITE_ONCE(md->irqEnabled, false);
	for (i = 0; i < ZPD_MSI_COUNT; i++)
		if (md->irqTab[i].requested)
			synchronize_irq(md->irqTab[i].irq);
}

static void zpdQueueEvent(struct ZpdIrqMan *im, u8 event)
{
	/* A full FIFO drops the byte; readers are woken either way. */
	kfifo_put(&im->fifo, event);
	wake_up_interruptible(&im->wqRead);
}

irqreturn_t pciMsiIsrFnc(int irq, void *cookie)
{
	struct ZpdModuleData *md = pPciDrv;
	struct ZpdIrqEntry *e = cookie;
	irqreturn_t ret = IRQ_HANDLED;
	unsigned long flags;

	if (!READ_ONCE(md->irqEnabled) || !e || e->irq != (u32)irq)
		return IRQ_NONE;

	spin_lock_irqsave(&md->irqMan.lock, flags);
	switch (e->vector) {
	case ZPD_MSI_NET_F2C:
		if (READ_ONCE(md->netUp))
			napi_schedule(&md->napi);
		break;
	case ZPD_MSI_NET_C2F:
		if (READ_ONCE(md->netUp))
			tasklet_hi_schedule(&md->txTasklet);
		break;
	case ZPD_MSI_IMG_F2C:
	case ZPD_MSI_MSC_F2C:
	case ZPD_MSI_IMG_C2F:
	case ZPD_MSI_MSC_C2F:
	case ZPD_MSI_APP_EXIT:
		zpdQueueEvent(&md->irqMan, (u8)e->vector);
		break;
	default:
		ret = IRQ_NONE;
		break;
	}
	spin_unlock_irqrestore(&md->irqMan.lock, flags);
	return ret;
}

/* Runs the handler as if the FPGA had raised the vector. */
irqreturn_t zpdRaiseVector(unsigned int vector)
{
	struct ZpdIrqEntry *e;

	if (vector >= ZPD_MSI_COUNT)
		return IRQ_NONE;
	e = &pPciDrv->irqTab[vector];
	return pciMsiIsrFnc(e->irq, e);
}
