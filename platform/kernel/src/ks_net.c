/*
 * Stand-in, kernel side: network devices, socket buffers and Ethernet
 * helpers, and the calls through which a test plays the network stack.
 */
#include <linux/etherdevice.h>
#include <linux/kernel.h>
#include <linux/interrupt.h>
#include <linux/netdevice.h>
#include <linux/rtnetlink.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <kstub/kstub.h>

#include "ks_internal.h"

/* Keeps registered devices in a small fixed table and carries frames both ways between a driver
   and a test. Frames a driver hands to netif_receive_skb wait in a queue on the device until
   kstub_netdev_rx_pop copies them out, while kstub_netdev_xmit builds a buffer and passes it
   straight to the driver's ndo_start_xmit. RTNL orders registration, open, close, MTU and address
   changes; two further locks in the device cover its receive queue and its transmit gate. A device
   has to be unregistered, which also closes it, before free_netdev releases it. */
#define KS_MAX_NETDEVS	8
#define KS_ARPHRD_ETHER	1

static struct net_device *ks_netdevs[KS_MAX_NETDEVS];

/* --- socket buffers --- */

static struct sk_buff *ks_skb_alloc(unsigned int size)
{
	struct sk_buff *skb = kzalloc(sizeof(*skb), GFP_ATOMIC);

	if (!skb)
		return NULL;
	/* A size of zero still asks for one byte, while kstub_end comes from the real size, so such a
	   buffer has no tailroom. */
	skb->head = kmalloc(size ? size : 1, GFP_ATOMIC);
	if (!skb->head) {
		kfree(skb);
		return NULL;
	}
	skb->data = skb->head;
	skb->kstub_tail = skb->head;
	skb->kstub_end = skb->head + size;
	return skb;
}

struct sk_buff *alloc_skb(unsigned int size, gfp_t gfp)
{
	(void)gfp;
	/* The injected failure is tested here and not in ks_skb_alloc, so it hits a driver's
	   allocations but not the frames kstub_netdev_xmit builds. */
	if (kstub_fault_hit(KSTUB_FAULT_SKB_ALLOC))
		return NULL;
	return ks_skb_alloc(size);
}

struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int len)
{
	/* The padding is added to the request and then reserved as headroom, so the caller still has
	   len bytes of tailroom. */
	struct sk_buff *skb = alloc_skb(len + NET_SKB_PAD, GFP_ATOMIC);

	if (skb) {
		skb_reserve(skb, NET_SKB_PAD);
		skb->dev = dev;
	}
	return skb;
}

void kfree_skb(struct sk_buff *skb)
{
	if (!skb)
		return;
	kfree(skb->head);
	kfree(skb);
}

void consume_skb(struct sk_buff *skb)
{
	kfree_skb(skb);
}

void *skb_put(struct sk_buff *skb, unsigned int len)
{
	/* The old tail is where the new bytes begin; the caller fills them in after the call. */
	unsigned char *old = skb->kstub_tail;

	if (len > (unsigned int)skb_tailroom(skb))
		panic("skb_put: %u bytes over the end", len);
	skb->kstub_tail += len;
	skb->len += len;
	return old;
}

void *skb_push(struct sk_buff *skb, unsigned int len)
{
	if (len > skb_headroom(skb))
		panic("skb_push: %u bytes under the head", len);
	skb->data -= len;
	skb->len += len;
	return skb->data;
}

void *skb_pull(struct sk_buff *skb, unsigned int len)
{
	/* Asking for more than the buffer holds changes nothing and returns NULL, unlike skb_put and
	   skb_push, which panic. */
	if (len > skb->len)
		return NULL;
	skb->data += len;
	skb->len -= len;
	return skb->data;
}

void skb_reserve(struct sk_buff *skb, int len)
{
	/* Both pointers move and len does not, so this belongs before the first skb_put: bytes already
	   stored are not moved along. */
	skb->data += len;
	skb->kstub_tail += len;
}

/* --- Ethernet --- */

void ether_setup(struct net_device *dev)
{
	dev->type = KS_ARPHRD_ETHER;
	dev->hard_header_len = ETH_HLEN;
	dev->mtu = ETH_DATA_LEN;
	dev->min_mtu = ETH_MIN_MTU;
	/* The upper limit equals the default MTU, so kstub_netdev_set_mtu refuses anything larger
	   unless the driver raises max_mtu or has its own ndo_change_mtu. */
	dev->max_mtu = ETH_DATA_LEN;
	dev->addr_len = ETH_ALEN;
	dev->tx_queue_len = 1000;
	dev->flags = IFF_BROADCAST | IFF_MULTICAST;
	memset(dev->broadcast, 0xFF, ETH_ALEN);
}

static u16 ks_be16_to_host(const u8 *p)
{
	/* Working byte by byte gives the same result on any host: 0x08, 0x00 becomes 0x0800. */
	return (u16)((p[0] << 8) | p[1]);
}

static __be16 ks_host_to_be16(u16 v)
{
	u8 b[2] = { (u8)(v >> 8), (u8)v };
	__be16 r;

	memcpy(&r, b, sizeof(r));
	return r;
}

__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev)
{
	u16 proto;

	skb->dev = dev;
	/* The header's start is saved before the pull, so that kstub_netdev_rx_pop can return the
	   frame with its Ethernet header. */
	skb->kstub_mac = skb->data;
	if (skb->len < ETH_HLEN)
		return ks_host_to_be16(ETH_P_802_3);
	proto = ks_be16_to_host(skb->data + 12);
	skb_pull(skb, ETH_HLEN);
	/* A small value in this field is a length, not a type: 0x0800 is kept, while 0x002E (46 bytes)
	   is reported as ETH_P_802_3. */
	return ks_host_to_be16(proto >= ETH_P_802_3_MIN ? proto : ETH_P_802_3);
}

/* --- devices --- */

struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    unsigned char name_assign_type,
				    void (*setup)(struct net_device *),
				    unsigned int txqs, unsigned int rxqs)
{
	/* Rounds up to a multiple of 32, so 100 would become 128; the private area starts there, in
	   the same allocation, and goes away with the device. */
	size_t head = (sizeof(struct net_device) + 31) & ~(size_t)31;
	struct net_device *dev;

	(void)name_assign_type;
	if (!txqs || !rxqs)
		return NULL;
	dev = kzalloc(head + (size_t)sizeof_priv, GFP_KERNEL);
	if (!dev)
		return NULL;
	strscpy(dev->name, name, sizeof(dev->name));
	dev->dev_addr = dev->kstub_addr;
	dev->kstub_priv = (char *)dev + head;
	dev->kstub_tx_stopped = 1;
	kstub_mutex_init(&dev->kstub_rx_lock, 0);
	kstub_mutex_init(&dev->kstub_tx_lock, 0);
	if (setup)
		setup(dev);
	return dev;
}

static void ks_rx_drain(struct net_device *dev)
{
	struct sk_buff *skb;

	/* Takes no lock, so nothing may still be delivering to or popping from this device. */
	while ((skb = dev->kstub_rx_head)) {
		dev->kstub_rx_head = skb->next;
		kfree_skb(skb);
	}
	dev->kstub_rx_tail = NULL;
}

void free_netdev(struct net_device *dev)
{
	if (!dev)
		return;
	/* A registered device is freed all the same after the warning; only unregister_netdev clears
	   its table slot. */
	if (dev->kstub_registered)
		printk(KERN_WARNING "kstub: free_netdev of registered %s\n",
		       dev->name);
	ks_rx_drain(dev);
	kstub_mutex_destroy(&dev->kstub_rx_lock);
	kstub_mutex_destroy(&dev->kstub_tx_lock);
	kfree(dev);
}

static int ks_register_locked(struct net_device *dev)
{
	int i, slot = -1;

	for (i = 0; i < KS_MAX_NETDEVS; i++) {
		/* The scan goes on after a free slot is found, because a device with the same name may sit
		   in a later one. */
		if (ks_netdevs[i] && !strcmp(ks_netdevs[i]->name, dev->name))
			return -EEXIST;
		if (!ks_netdevs[i] && slot < 0)
			slot = i;
	}
	if (slot < 0)
		return -ENOMEM;
	if (dev->netdev_ops && dev->netdev_ops->ndo_init &&
	    dev->netdev_ops->ndo_init(dev))
		return -EIO;
	/* The slot is filled only after ndo_init succeeded, so a failed registration leaves the table
	   as it was. */
	ks_netdevs[slot] = dev;
	dev->kstub_registered = 1;
	return 0;
}

int register_netdev(struct net_device *dev)
{
	int ret;

	rtnl_lock();
	ret = ks_register_locked(dev);
	rtnl_unlock();
	return ret;
}

void unregister_netdev(struct net_device *dev)
{
	int i;

	rtnl_lock();
	/* Runs inside the lock because dev_close asserts RTNL; a device that is already down passes
	   through untouched. */
	dev_close(dev);
	for (i = 0; i < KS_MAX_NETDEVS; i++)
		if (ks_netdevs[i] == dev)
			ks_netdevs[i] = NULL;
	dev->kstub_registered = 0;
	rtnl_unlock();
}

/* As the stack does: no transmit runs or starts once ndo_stop is called. */
void dev_close(struct net_device *dev)
{
	ASSERT_RTNL();
	if (!(dev->flags & IFF_UP))
		return;
	/* Taking the lock waits for a transmit in progress; later ones find the gate shut and get
	   -ENETDOWN. */
	kstub_mutex_lock(&dev->kstub_tx_lock);
	dev->kstub_xmit_on = 0;
	kstub_mutex_unlock(&dev->kstub_tx_lock);
	if (dev->netdev_ops->ndo_stop)
		dev->netdev_ops->ndo_stop(dev);
	__atomic_and_fetch(&dev->flags, ~IFF_UP, __ATOMIC_ACQ_REL);
}

void netif_device_detach(struct net_device *dev)
{
	__atomic_store_n(&dev->kstub_detached, 1, __ATOMIC_RELEASE);
	if (netif_running(dev))
		netif_stop_queue(dev);
}

void netif_device_attach(struct net_device *dev)
{
	/* Only the call that really clears the flag wakes the queue; attaching a device that was not
	   detached does nothing. */
	if (!__atomic_exchange_n(&dev->kstub_detached, 0, __ATOMIC_ACQ_REL))
		return;
	if (netif_running(dev))
		netif_wake_queue(dev);
}

int netif_receive_skb(struct sk_buff *skb)
{
	struct net_device *dev = skb->dev;

	/* The buffer becomes the new tail, so a link left from an earlier list must go. From here the
	   queue owns it, until it is popped or drained. */
	skb->next = NULL;
	kstub_mutex_lock(&dev->kstub_rx_lock);
	if (dev->kstub_rx_tail)
		dev->kstub_rx_tail->next = skb;
	else
		dev->kstub_rx_head = skb;
	dev->kstub_rx_tail = skb;
	kstub_mutex_unlock(&dev->kstub_rx_lock);
	return NET_RX_SUCCESS;
}

int netif_rx(struct sk_buff *skb)
{
	return netif_receive_skb(skb);
}

void ks_net_reset(void)
{
	/* Only the table is forgotten; the devices are neither closed nor freed. */
	memset(ks_netdevs, 0, sizeof(ks_netdevs));
}

/* --- the stack seen from a test --- */

struct net_device *kstub_netdev_find(const char *name)
{
	int i;

	for (i = 0; i < KS_MAX_NETDEVS; i++)
		if (ks_netdevs[i] && !strcmp(ks_netdevs[i]->name, name))
			return ks_netdevs[i];
	return NULL;
}

/* As dev_open: under RTNL, and never for a detached device. */
int kstub_netdev_open(struct net_device *dev)
{
	int ret = 0;

	rtnl_lock();
	if (dev->flags & IFF_UP)
		goto out;
	if (!netif_device_present(dev)) {
		ret = -ENODEV;
		goto out;
	}
	if (dev->netdev_ops->ndo_open)
		ret = dev->netdev_ops->ndo_open(dev);
	/* The gate opens only after ndo_open succeeded, so the driver sees no frame from
	   kstub_netdev_xmit before that. */
	if (!ret) {
		__atomic_or_fetch(&dev->flags, IFF_UP, __ATOMIC_ACQ_REL);
		kstub_mutex_lock(&dev->kstub_tx_lock);
		dev->kstub_xmit_on = 1;
		kstub_mutex_unlock(&dev->kstub_tx_lock);
	}
out:
	rtnl_unlock();
	return ret;
}

int kstub_netdev_close(struct net_device *dev)
{
	rtnl_lock();
	dev_close(dev);
	rtnl_unlock();
	return 0;
}

int kstub_netdev_is_up(struct net_device *dev)
{
	return netif_running(dev);
}

/* The stack transmits under its transmit lock with bottom halves off. */
int kstub_netdev_xmit(struct net_device *dev, const void *data, size_t len)
{
	struct sk_buff *skb;
	int ret;

	kstub_mutex_lock(&dev->kstub_tx_lock);
	if (!dev->kstub_xmit_on) {
		ret = -ENETDOWN;
		goto out;
	}
	if (netif_queue_stopped(dev)) {
		ret = NETDEV_TX_BUSY;	/* the stack holds the frame back */
		goto out;
	}
	skb = ks_skb_alloc((unsigned int)len + NET_SKB_PAD);
	if (!skb) {
		ret = -ENOMEM;
		goto out;
	}
	skb_reserve(skb, NET_SKB_PAD);
	memcpy(skb_put(skb, (unsigned int)len), data, len);
	skb->dev = dev;
	local_bh_disable();
	ret = dev->netdev_ops->ndo_start_xmit(skb, dev);
	local_bh_enable();
	/* With NETDEV_TX_BUSY the driver has not taken the buffer, so it is freed here; after any
	   other result it belongs to the driver. */
	if (ret == NETDEV_TX_BUSY)
		kfree_skb(skb);
out:
	kstub_mutex_unlock(&dev->kstub_tx_lock);
	return ret;
}

int kstub_netdev_queue_stopped(struct net_device *dev)
{
	return netif_queue_stopped(dev);
}

long kstub_netdev_rx_pop(struct net_device *dev, void *buf, size_t cap,
			 uint16_t *proto)
{
	struct sk_buff *skb;
	const u8 *start;
	long n;

	kstub_mutex_lock(&dev->kstub_rx_lock);
	skb = dev->kstub_rx_head;
	if (skb) {
		dev->kstub_rx_head = skb->next;
		if (!dev->kstub_rx_head)
			dev->kstub_rx_tail = NULL;
	}
	/* Once unlinked, the buffer belongs to this call alone, so copying and freeing need no lock. */
	kstub_mutex_unlock(&dev->kstub_rx_lock);
	if (!skb)
		return -1;

	start = skb->kstub_mac ? skb->kstub_mac : skb->data;
	n = skb->kstub_tail - start;
	/* The copy is cut to cap but the full length is returned: a 60-byte frame with a cap of 20
	   copies 20 bytes and returns 60. */
	memcpy(buf, start, (size_t)n < cap ? (size_t)n : cap);
	if (proto)
		*proto = ks_be16_to_host((const u8 *)&skb->protocol);
	kfree_skb(skb);
	return n;
}

int kstub_netdev_stats(struct net_device *dev, struct kstub_net_stats *s)
{
	const struct net_device_stats *st = dev->netdev_ops->ndo_get_stats ?
		dev->netdev_ops->ndo_get_stats(dev) : &dev->stats;

	s->rx_packets = st->rx_packets;
	s->tx_packets = st->tx_packets;
	s->rx_bytes = st->rx_bytes;
	s->tx_bytes = st->tx_bytes;
	s->rx_errors = st->rx_errors;
	s->tx_errors = st->tx_errors;
	s->rx_dropped = st->rx_dropped;
	s->tx_dropped = st->tx_dropped;
	s->rx_length_errors = st->rx_length_errors;
	return 0;
}

int kstub_netdev_set_mtu(struct net_device *dev, int mtu)
{
	int ret = 0;

	rtnl_lock();
	/* A driver's own callback replaces the range check as well as the assignment, so it must store
	   the new MTU itself. */
	if (dev->netdev_ops->ndo_change_mtu)
		ret = dev->netdev_ops->ndo_change_mtu(dev, mtu);
	else if (mtu < (int)dev->min_mtu || mtu > (int)dev->max_mtu)
		ret = -EINVAL;
	else
		dev->mtu = (unsigned int)mtu;
	rtnl_unlock();
	return ret;
}

int kstub_netdev_mtu(struct net_device *dev)
{
	return (int)dev->mtu;
}

int kstub_netdev_set_mac(struct net_device *dev, const uint8_t mac[6])
{
	struct sockaddr sa;
	int ret = 0;

	memset(&sa, 0, sizeof(sa));
	/* The callback takes a sockaddr, with the address in sa_data; without a callback the bytes go
	   directly into dev_addr. */
	memcpy(sa.sa_data, mac, ETH_ALEN);
	rtnl_lock();
	if (dev->netdev_ops->ndo_set_mac_address)
		ret = dev->netdev_ops->ndo_set_mac_address(dev, &sa);
	else
		memcpy(dev->dev_addr, mac, ETH_ALEN);
	rtnl_unlock();
	return ret;
}

void kstub_netdev_get_mac(struct net_device *dev, uint8_t mac[6])
{
	memcpy(mac, dev->dev_addr, ETH_ALEN);
}
