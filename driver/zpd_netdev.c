// SPDX-License-Identifier: GPL-2.0
/*
 * zoq_pcie_drv: the Ethernet interface zoq0 over the NET channel. Received
 * frames arrive in NET F2C (vector 0, NAPI poll), frames to send leave
 * through NET C2F in batches (vector 3, transmit-completion tasklet).
 */
#include <linux/dma-mapping.h>
#include <linux/etherdevice.h>
#include <linux/interrupt.h>
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/rtnetlink.h>
#include <linux/skbuff.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "zoq_pcie_drv.h"
#include "zoq_compat.h"
#include "zpd_regs.h"

#define ZPD_MTU_MIN		68
#define ZPD_MTU_MAX		1500
#define ZPD_SEQ_ERROR_LIMIT	10

/* Locally administered OUI, then AA:BB:CC. */
static const u8 zpdMacAddr[ETH_ALEN] = { 0x02, 0x5A, 0x51, 0xAA, 0xBB, 0xCC };

static u8 estIrqCnt = 1;
static u32 irqCntErrorSum;

/* Module start: the first hand-over carries sequence 1. */
void zpdNetResetCounters(void)
{
	estIrqCnt = 1;
	irqCntErrorSum = 0;
}

static struct device *zpdDmaDev(void)
{
	return &pPciDrv->pdev->dev;
}

/* A fresh receive socket buffer, mapped for the FPGA to write into. */
static int zpdRxBufAlloc(struct BufferObj *o, u32 size)
{
	struct sk_buff *skb;
	dma_addr_t bus;

	skb = netdev_alloc_skb(pPciDrv->netDev, size);
	if (!skb)
		return 1;
	bus = dma_map_single(zpdDmaDev(), skb->data, size, DMA_FROM_DEVICE);
	if (dma_mapping_error(zpdDmaDev(), bus)) {
		dev_kfree_skb_any(skb);
		return 1;
	}
	memset(o, 0, sizeof(*o));
	o->size = size;
	o->skb = skb;
	o->busAddr = bus;
	return 0;
}

int mallocSkbAndInitDescTab(struct BufferObj *o, u32 size,
			    struct DescEntry *desc)
{
	if (!o || !size || !desc)
		return 1;
	memset(o, 0, sizeof(*o));
	zpdDescSetAddr(desc, 0);
	zpdDescSetCtrl(desc, 0);
	if (zpdRxBufAlloc(o, size)) {
		memset(o, 0, sizeof(*o));
		return 1;
	}
	zpdDescSetAddr(desc, lower_32_bits(o->busAddr));
	zpdDescSetCtrl(desc, 0);
	return 0;
}

/* Unmaps and frees what a NET entry holds. */
static void zpdNetReleaseObj(struct BufferObj *o, enum dma_data_direction dir)
{
	if (o->busAddr)
		dma_unmap_single(zpdDmaDev(), o->busAddr, o->size, dir);
	if (o->skb)
		dev_kfree_skb_any(o->skb);
	memset(o, 0, sizeof(*o));
}

static enum dma_data_direction zpdNetDmaDir(const struct ComChanDir *d)
{
	return d->dir == ZPD_DIR_F2C ? DMA_FROM_DEVICE : DMA_TO_DEVICE;
}

/*
 * Takes a direction's entries away from the FPGA: descriptors are cleared
 * (and the clearing made visible) before any buffer is unmapped or freed.
 */
static void zpdNetReleaseDir(struct ComChanDir *d)
{
	unsigned int i;

	if (!d->descTab.kAddr)
		return;
	for (i = 0; i < d->num; i++) {
		zpdDescSetAddr(zpdDesc(d, i), 0);
		zpdDescSetCtrl(zpdDesc(d, i), 0);
	}
	wmb();
	for (i = 0; i < d->num; i++)
		zpdNetReleaseObj(&d->buffers[i], zpdNetDmaDir(d));
	ringManInit(&d->ring, d->num, d->name);
}

/* --- receive --- */

static void zpdRxError(struct ComChanDir *d)
{
	zpdRegUpdate(d->hshReg, 0, ZPD_HSH_ERROR);
	pPciDrv->netStats.rx_errors++;
}

/* Reads the hand-over; false when there is nothing to pass up. */
static bool zpdRxBatchStart(struct ZpdModuleData *md, struct ComChanDir *d)
{
	struct ZpdRxBatch *b = &md->rxBatch;
	bool drained = b->drained;
	u32 hsh, seq, num;

	b->drained = false;
	hsh = zpdRegRead(d->hshReg);
	if (!(hsh & ZPD_HSH_PENDING)) {
		/* num and idx are stale: the entries were passed up before */
		if (!drained)
			zpdRxError(d);
		return false;
	}

	seq = zpdHshSeq(hsh);
	if (seq != estIrqCnt)
		irqCntErrorSum++;
	estIrqCnt = (u8)(seq + 1);
	if (irqCntErrorSum > ZPD_SEQ_ERROR_LIMIT) {
		zpdRxError(d);
		irqCntErrorSum = 0;
	}

	num = zpdHshNum(hsh);
	if (num > d->num) {
		/* each entry is passed up once per hand-over */
		zpdRxError(d);
		num = d->num;
	}
	b->active = true;
	b->left = num;
	b->idx = zpdHshIdx(hsh) & d->ring.mask;
	return true;
}

/* Passes one received frame up and gives its entry a fresh buffer. */
static void zpdRxEntry(struct ZpdModuleData *md, struct ComChanDir *d, u32 i)
{
	struct BufferObj *o = &d->buffers[i];
	struct BufferObj fresh;
	struct DescEntry *desc;
	struct sk_buff *skb;
	u32 ctrl, len;

	if (!d->descTab.kAddr || !o->skb) {
		zpdRxError(d);
		setUnrecoverableError(__LINE__, ZPD_DRV_FATAL_ERROR_SW_BUG);
	}
	desc = zpdDesc(d, i);
	ctrl = zpdDescCtrl(desc);
	len = zpdDescLen(ctrl);

	if (len < ETH_HLEN || len > d->bufSize) {
		md->netStats.rx_errors++;
		md->netStats.rx_length_errors++;
		zpdDescSetCtrl(desc, ctrl & ZPD_DESC_KEEP_BITS);
		return;
	}
	if (zpdRxBufAlloc(&fresh, d->bufSize)) {
		/* no memory: this frame is lost, its buffer stays in place */
		md->netStats.rx_dropped++;
		zpdDescSetCtrl(desc, ctrl & ZPD_DESC_KEEP_BITS);
		return;
	}

	skb = o->skb;
	dma_unmap_single(zpdDmaDev(), o->busAddr, o->size, DMA_FROM_DEVICE);
	*o = fresh;
	zpdDescSetAddr(desc, lower_32_bits(o->busAddr));
	zpdDescSetCtrl(desc, ctrl & ZPD_DESC_KEEP_BITS);

	skb_put(skb, len);
	skb->protocol = eth_type_trans(skb, md->netDev);
	netif_receive_skb(skb);
	md->netStats.rx_packets++;
	md->netStats.rx_bytes += len;
}

static int nicRxPoll(struct napi_struct *napi, int budget)
{
	struct ZpdModuleData *md = pPciDrv;
	struct ComChanDir *d = zpdDir(ZPD_CHAN_NET, ZPD_DIR_F2C);
	struct ZpdRxBatch *b = &md->rxBatch;
	int done = 0;

	if (budget <= 0)
		return 0;

	if (!b->active && !zpdRxBatchStart(md, d)) {
		napi_complete_done(napi, 0);
		return 0;
	}

	while (done < budget && b->left) {
		zpdRxEntry(md, d, b->idx);
		b->idx = (b->idx + 1) & d->ring.mask;
		b->left--;
		done++;
	}
	if (b->left)
		return budget;

	/* whole hand-over passed up: the FPGA may send the next one */
	b->active = false;
	zpdRegUpdate(d->hshReg, ZPD_HSH_PENDING, 0);
	if (done == budget) {
		/* a poll that used its budget must not complete */
		b->drained = true;
		return budget;
	}
	napi_complete_done(napi, done);
	return done;
}

/* --- transmit --- */

static netdev_tx_t netTxFnc(struct sk_buff *skb, struct net_device *dev)
{
	struct ZpdModuleData *md = pPciDrv;
	struct ComChanDir *d = zpdDir(ZPD_CHAN_NET, ZPD_DIR_C2F);
	struct BufferObj *o;
	struct DescEntry *desc;
	unsigned int idx;
	dma_addr_t bus;
	u32 len = skb->len;

	spin_lock(&md->txLock);
	if (ringManGetFreePos(&d->ring) == 0) {
		netif_stop_queue(dev);
		spin_unlock(&md->txLock);
		return NETDEV_TX_BUSY;
	}
	if (len > d->bufSize) {
		md->netStats.tx_dropped++;
		spin_unlock(&md->txLock);
		dev_kfree_skb_any(skb);
		return NETDEV_TX_OK;
	}
	bus = dma_map_single(zpdDmaDev(), skb->data, len, DMA_TO_DEVICE);
	if (dma_mapping_error(zpdDmaDev(), bus)) {
		md->netStats.tx_errors++;
		spin_unlock(&md->txLock);
		return NETDEV_TX_BUSY;
	}
	if (ringManGetNewIdx(&d->ring, &idx) != RING_MAN_OK) {
		/* the free position above says this cannot happen */
		dma_unmap_single(zpdDmaDev(), bus, len, DMA_TO_DEVICE);
		md->netStats.tx_errors++;
		netif_stop_queue(dev);
		spin_unlock(&md->txLock);
		return NETDEV_TX_BUSY;
	}
	o = &d->buffers[idx];
	o->skb = skb;
	o->busAddr = bus;
	o->size = len;
	md->netStats.tx_packets++;
	md->netStats.tx_bytes += len;

	desc = zpdDesc(d, idx);
	zpdDescSetAddr(desc, lower_32_bits(bus));
	zpdDescSetCtrl(desc, (zpdDescCtrl(desc) & ~ZPD_DESC_LEN_MASK) |
			     (len << ZPD_DESC_LEN_SHIFT));
	spin_unlock(&md->txLock);

	tasklet_hi_schedule(&md->txTasklet);
	return NETDEV_TX_OK;
}

static void c2fNetTxFnc(unsigned long data)
{
	struct ZpdModuleData *md = pPciDrv;
	struct ComChanDir *d = zpdDir(ZPD_CHAN_NET, ZPD_DIR_C2F);
	u32 hsh, n, i, start, level;

	spin_lock(&md->txLock);
	hsh = zpdRegRead(d->hshReg);
	if (hsh & ZPD_HSH_PENDING)
		goto out;	/* the FPGA still holds the last batch */

	n = zpdHshNum(hsh);
	if (n) {
		if (n >= d->num || n > ringManGetLevel(&d->ring)) {
			/* impossible count: drop every entry, each once */
			zpdRegUpdate(d->hshReg, 0, ZPD_HSH_ERROR);
			md->netStats.tx_errors++;
			for (i = 0; i < d->num; i++)
				zpdNetReleaseObj(&d->buffers[i], DMA_TO_DEVICE);
			ringManInit(&d->ring, d->num, d->name);
		} else {
			start = ringManGetReadPtr(&d->ring);
			ringManReleaseIdxRangeUnchecked(&d->ring, n);
			for (i = 0; i < n; i++)
				zpdNetReleaseObj(&d->buffers[(start + i) & d->ring.mask],
						 DMA_TO_DEVICE);
		}
		zpdRegUpdate(d->hshReg, ZPD_HSH_NUM_MASK, 0);
		if (netif_queue_stopped(md->netDev))
			netif_wake_queue(md->netDev);
	}

	level = ringManGetLevel(&d->ring);
	if (level)
		zpdHshPublish(d, zpdHshSeq(zpdRegRead(d->hshReg)) + 1, level,
			      ringManGetReadPtr(&d->ring));
out:
	spin_unlock(&md->txLock);
}

/* --- device operations --- */

static int netDevOpen(struct net_device *dev)
{
	struct ZpdModuleData *md = pPciDrv;
	struct ComChanDir *f2c = zpdDir(ZPD_CHAN_NET, ZPD_DIR_F2C);
	unsigned int i;

	if (!f2c->descTab.kAddr)
		return -ENOMEM;

	for (i = 0; i < f2c->num; i++) {
		if (mallocSkbAndInitDescTab(&f2c->buffers[i], f2c->bufSize,
					    zpdDesc(f2c, i))) {
			printk(KERN_ALERT "%s: no receive buffers\n",
			       ZPD_NET_IF_NAME);
			zpdNetReleaseDir(f2c);
			return -ENOMEM;
		}
	}

	memset(&md->rxBatch, 0, sizeof(md->rxBatch));
	napi_enable(&md->napi);
	WRITE_ONCE(md->netUp, true);
	netif_start_queue(dev);
	/* ready for the first batch of received frames */
	zpdRegUpdate(f2c->hshReg, ZPD_HSH_PENDING, 0);
	return 0;
}

/* A NET interrupt that saw the interface up has finished scheduling. */
static void zpdNetSyncIrqs(struct ZpdModuleData *md)
{
	if (md->irqTab[ZPD_MSI_NET_F2C].requested)
		synchronize_irq(md->irqTab[ZPD_MSI_NET_F2C].irq);
	if (md->irqTab[ZPD_MSI_NET_C2F].requested)
		synchronize_irq(md->irqTab[ZPD_MSI_NET_C2F].irq);
}

static int netDevClose(struct net_device *dev)
{
	struct ZpdModuleData *md = pPciDrv;
	struct ComChanDir *f2c = zpdDir(ZPD_CHAN_NET, ZPD_DIR_F2C);
	struct ComChanDir *c2f = zpdDir(ZPD_CHAN_NET, ZPD_DIR_C2F);

	/* stop the channel: no poll, no completion, no new hand-overs */
	netif_stop_queue(dev);
	WRITE_ONCE(md->netUp, false);
	zpdNetSyncIrqs(md);
	napi_disable(&md->napi);
	tasklet_kill(&md->txTasklet);
	if (f2c->hshReg)
		zpdRegUpdate(f2c->hshReg, ZPD_HSH_NUM_MASK, ZPD_HSH_PENDING);
	if (c2f->hshReg)
		zpdRegUpdate(c2f->hshReg, ZPD_HSH_PENDING | ZPD_HSH_NUM_MASK, 0);

	/* then clear the descriptors, then free */
	zpdNetReleaseDir(f2c);
	spin_lock_bh(&md->txLock);
	zpdNetReleaseDir(c2f);
	spin_unlock_bh(&md->txLock);
	memset(&md->rxBatch, 0, sizeof(md->rxBatch));
	return 0;
}

static int netSetNewMac(struct net_device *dev, void *p)
{
	const struct sockaddr *sa = p;
	const u8 *addr = (const u8 *)sa->sa_data;

	if (is_multicast_ether_addr(addr) || is_zero_ether_addr(addr))
		return -EADDRNOTAVAIL;
	zpd_set_mac(dev, addr);
	return 0;
}

static int netSetNewMtu(struct net_device *dev, int mtu)
{
	if (mtu < ZPD_MTU_MIN || mtu > ZPD_MTU_MAX)
		return -EINVAL;
	dev->mtu = mtu;
	return 0;
}

static struct net_device_stats *netGetIfStatistic(struct net_device *dev)
{
	return &pPciDrv->netStats;
}

static void netDevRecInit(struct net_device *dev)
{
	ether_setup(dev);
}

int zpdNetCreate(struct ZpdModuleData *md)
{
	struct net_device *dev;
	int weight = clamp_t(int, md->cfg.netF2cNum, ZPD_CFG_NUM_MIN,
			     ZPD_CFG_NUM_MAX);

	spin_lock_init(&md->txLock);
	tasklet_init(&md->txTasklet, c2fNetTxFnc, 0);

	dev = alloc_netdev_mqs(4, ZPD_NET_IF_NAME, NET_NAME_UNKNOWN,
			       netDevRecInit, 1, 1);
	if (!dev) {
		printk(KERN_ALERT "%s: no net device\n", ZPD_NET_IF_NAME);
		return 1;
	}
	md->netDev = dev;
	md->netPriv = netdev_priv(dev);
	md->netOps.ndo_open = netDevOpen;
	md->netOps.ndo_stop = netDevClose;
	md->netOps.ndo_start_xmit = netTxFnc;
	md->netOps.ndo_set_mac_address = netSetNewMac;
	md->netOps.ndo_change_mtu = netSetNewMtu;
	md->netOps.ndo_get_stats = netGetIfStatistic;
	dev->netdev_ops = &md->netOps;
	dev->mtu = ZPD_MTU_MAX;
	zpd_set_mac(dev, zpdMacAddr);

	/* NAPI exists before the stack can open the interface */
	zpd_netif_napi_add(dev, &md->napi, nicRxPoll, weight);
	if (register_netdev(dev)) {
		printk(KERN_ALERT "%s: net device not registered\n",
		       ZPD_NET_IF_NAME);
		netif_napi_del(&md->napi);
		free_netdev(dev);
		md->netDev = NULL;
		return 1;
	}
	md->netRegistered = true;
	return 0;
}

void zpdNetUnregister(struct ZpdModuleData *md)
{
	if (!md->netRegistered)
		return;
	unregister_netdev(md->netDev);
	netif_napi_del(&md->napi);
	md->netRegistered = false;
}

/*
 * The device goes away: zoq0 stays registered but stops, lets go of its
 * buffers while BAR 0 is still mapped, and cannot be opened until the
 * device is found again.
 */
void zpdNetDetach(struct ZpdModuleData *md)
{
	if (!md->netRegistered)
		return;
	rtnl_lock();
	netif_device_detach(md->netDev);
	dev_close(md->netDev);
	rtnl_unlock();
}

void zpdNetAttach(struct ZpdModuleData *md)
{
	if (!md->netRegistered)
		return;
	rtnl_lock();
	netif_device_attach(md->netDev);
	rtnl_unlock();
}

void zpdNetFree(struct ZpdModuleData *md)
{
	if (md->netDev)
		free_netdev(md->netDev);
	md->netDev = NULL;
	md->netPriv = NULL;
}
