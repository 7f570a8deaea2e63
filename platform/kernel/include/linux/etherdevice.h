/* Stand-in: Ethernet device helpers. */
#ifndef _KSTUB_LINUX_ETHERDEVICE_H
#define _KSTUB_LINUX_ETHERDEVICE_H
#include <linux/if_ether.h>
#include <linux/netdevice.h>
#include <linux/string.h>
#include <linux/types.h>

/* Ethernet setup, protocol lookup and checks on raw six-byte addresses. A station address is valid
   when it is neither multicast nor all zero; broadcast fails too, because its first byte 0xff has
   the multicast bit set. */
void ether_setup(struct net_device *dev);
__be16 eth_type_trans(struct sk_buff *skb, struct net_device *dev);

static inline bool is_zero_ether_addr(const u8 *a)
{
	return !(a[0] | a[1] | a[2] | a[3] | a[4] | a[5]);
}
static inline bool is_multicast_ether_addr(const u8 *a)
{
	/* The lowest bit of the first byte marks a group address: 0x01 is multicast, 0x02 is not. */
	return a[0] & 0x01;
}
static inline bool is_valid_ether_addr(const u8 *a)
{
	return !is_multicast_ether_addr(a) && !is_zero_ether_addr(a);
}
static inline void ether_addr_copy(u8 *dst, const u8 *src)
{
	memcpy(dst, src, ETH_ALEN);
}
#endif
