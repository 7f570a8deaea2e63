/*
 * Stand-in: network devices, NAPI and the transmit queue. Frames the driver
 * passes up are queued for kstub_netdev_rx_pop; NAPI polls run in
 * kstub_softirq_run.
 */
#ifndef _KSTUB_LINUX_NETDEVICE_H
#define _KSTUB_LINUX_NETDEVICE_H
#include <linux/device.h>
#include <linux/skbuff.h>
#include <linux/socket.h>
#include <linux/types.h>
#include <kstub/kstub_core.h>

/* Gives a network driver its device object, operations table, NAPI instances and queue control. A
   driver allocates a device, sets its operations and registers it, and undoes this in reverse
   order. Frames go down through ndo_start_xmit and come up through netif_receive_skb or netif_rx,
   commonly from a poll that an interrupt handler scheduled. The inline helpers handle the queue,
   presence and up states with atomic accesses and take no lock. */
#define IFNAMSIZ		16
#define MAX_ADDR_LEN		32
#define NAPI_POLL_WEIGHT	64
#define NET_NAME_UNKNOWN	0
#define IFF_UP			0x1
#define IFF_BROADCAST		0x2
#define IFF_MULTICAST		0x1000
#define NET_RX_SUCCESS		0
#define NET_RX_DROP		1

typedef enum netdev_tx {
	NETDEV_TX_OK = 0x00,
	/* The driver has not taken the frame and the caller still owns it; after NETDEV_TX_OK the
	   driver owns it and must free it. */
	NETDEV_TX_BUSY = 0x10,
} netdev_tx_t;

struct net_device_stats {
	unsigned long rx_packets, tx_packets, rx_bytes, tx_bytes;
	unsigned long rx_errors, tx_errors, rx_dropped, tx_dropped;
	unsigned long multicast, collisions;
	unsigned long rx_length_errors, rx_over_errors, rx_crc_errors;
	unsigned long rx_frame_errors, rx_fifo_errors, rx_missed_errors;
	unsigned long tx_aborted_errors, tx_carrier_errors, tx_fifo_errors;
	unsigned long tx_heartbeat_errors, tx_window_errors;
	unsigned long rx_compressed, tx_compressed;
};

struct net_device;

struct net_device_ops {
	int (*ndo_init)(struct net_device *dev);
	void (*ndo_uninit)(struct net_device *dev);
	int (*ndo_open)(struct net_device *dev);
	int (*ndo_stop)(struct net_device *dev);
	netdev_tx_t (*ndo_start_xmit)(struct sk_buff *skb,
				      struct net_device *dev);
	int (*ndo_set_mac_address)(struct net_device *dev, void *addr);
	int (*ndo_validate_addr)(struct net_device *dev);
	int (*ndo_change_mtu)(struct net_device *dev, int new_mtu);
	void (*ndo_tx_timeout)(struct net_device *dev);
	/* The returned structure is read after the call, so it must outlive it; the stats member of
	   the device serves well. */
	struct net_device_stats *(*ndo_get_stats)(struct net_device *dev);
};

struct napi_struct {
	struct napi_struct *kstub_next;
	struct net_device *dev;
	/* Returns the number of frames handled, at most budget. Below the budget the poll completes
	   the instance; with the budget used up it stays scheduled and is polled again. */
	int (*poll)(struct napi_struct *napi, int budget);
	int weight;
	unsigned long state;
};

struct net_device {
	char name[IFNAMSIZ];
	/* This is a pointer, so sizeof does not give the address length; addr_len does. */
	unsigned char *dev_addr;	/* writable in the 4.14 interface */
	unsigned char addr_len;
	unsigned short type;
	unsigned short hard_header_len;
	/* The MTU leaves out the link header: 1500 allows Ethernet frames of 1514 bytes. */
	unsigned int mtu, min_mtu, max_mtu;
	unsigned int flags;
	unsigned long tx_queue_len;
	unsigned char broadcast[MAX_ADDR_LEN];
	const struct net_device_ops *netdev_ops;
	struct net_device_stats stats;
	struct device dev;
	/* stand-in state */
	unsigned char kstub_addr[MAX_ADDR_LEN];
	/* The driver's private area, which netdev_priv hands out; sizeof_priv in alloc_netdev_mqs asks
	   for its size. */
	void *kstub_priv;
	int kstub_registered;
	int kstub_detached;
	int kstub_tx_stopped;
	struct sk_buff *kstub_rx_head;
	struct sk_buff *kstub_rx_tail;
	struct kstub_mutex kstub_rx_lock;
	/* the stack's transmit lock: close waits for a transmit in progress */
	struct kstub_mutex kstub_tx_lock;
	int kstub_xmit_on;
};

/* setup fills in the defaults of the link type; ether_setup has the fitting signature. */
struct net_device *alloc_netdev_mqs(int sizeof_priv, const char *name,
				    unsigned char name_assign_type,
				    void (*setup)(struct net_device *),
				    unsigned int txqs, unsigned int rxqs);
/* The private area goes with the device, so take what is still needed out of it first, and
   unregister a registered device before this. */
void free_netdev(struct net_device *dev);
int register_netdev(struct net_device *dev);
void unregister_netdev(struct net_device *dev);

static inline void *netdev_priv(const struct net_device *dev)
{
	return dev->kstub_priv;
}

/* The 4.14 form, with the weight. */
void netif_napi_add(struct net_device *dev, struct napi_struct *napi,
		    int (*poll)(struct napi_struct *, int), int weight);
void netif_napi_del(struct napi_struct *napi);
void napi_enable(struct napi_struct *napi);
/* Waits for a poll in progress to finish, so it must not be called from that poll. */
void napi_disable(struct napi_struct *napi);
bool napi_schedule_prep(struct napi_struct *napi);
void __napi_schedule(struct napi_struct *napi);
static inline void napi_schedule(struct napi_struct *napi)
{
	/* Only the caller for whom the prep step succeeds queues the instance; one that is already
	   scheduled makes it fail, so nothing is queued twice. */
	if (napi_schedule_prep(napi))
		__napi_schedule(napi);
}
/* Meant for a poll that stayed below its budget; re-enable the device's interrupts after it, not
   before, or an early interrupt finds the instance still scheduled. */
bool napi_complete_done(struct napi_struct *napi, int work_done);
static inline bool napi_complete(struct napi_struct *napi)
{
	return napi_complete_done(napi, 0);
}

/* Takes over the frame: the caller must not touch skb afterwards, even when the result is
   NET_RX_DROP. */
int netif_receive_skb(struct sk_buff *skb);
int netif_rx(struct sk_buff *skb);

static inline void netif_start_queue(struct net_device *dev)
{
	__atomic_store_n(&dev->kstub_tx_stopped, 0, __ATOMIC_RELEASE);
}
static inline void netif_wake_queue(struct net_device *dev)
{
	/* The same store as in netif_start_queue: it only clears the flag and does not itself call the
	   driver to transmit. */
	__atomic_store_n(&dev->kstub_tx_stopped, 0, __ATOMIC_RELEASE);
}
static inline void netif_stop_queue(struct net_device *dev)
{
	/* The release store pairs with the acquire load in netif_queue_stopped: a thread that sees the
	   flag set also sees what was written before it. */
	__atomic_store_n(&dev->kstub_tx_stopped, 1, __ATOMIC_RELEASE);
}
static inline bool netif_queue_stopped(const struct net_device *dev)
{
	return __atomic_load_n(&dev->kstub_tx_stopped, __ATOMIC_ACQUIRE);
}
static inline bool netif_running(const struct net_device *dev)
{
	/* The mask leaves 0 or IFF_UP, so other interface flags do not affect the result. */
	return __atomic_load_n(&dev->flags, __ATOMIC_ACQUIRE) & IFF_UP;
}

/* The device has gone (removed) or come back; a detached device is not
 * opened by the stack and its queue stays stopped. */
void netif_device_detach(struct net_device *dev);
void netif_device_attach(struct net_device *dev);
static inline bool netif_device_present(const struct net_device *dev)
{
	return !__atomic_load_n(&dev->kstub_detached, __ATOMIC_ACQUIRE);
}

/* Takes the interface down as the stack does; needs the RTNL lock. */
void dev_close(struct net_device *dev);
#endif
