/* Stand-in: socket buffers with one linear data area. */
#ifndef _KSTUB_LINUX_SKBUFF_H
#define _KSTUB_LINUX_SKBUFF_H
#include <linux/gfp.h>
#include <linux/types.h>

/* Describes a packet buffer by pointers into one linear area, with the head and tail room computed
   as the gaps at either end of the data. */
struct net_device;

struct sk_buff {
	struct sk_buff *next;
	struct net_device *dev;
	unsigned int len;
	__be16 protocol;
	unsigned char *head;
	unsigned char *data;
	unsigned char *kstub_tail;
	unsigned char *kstub_end;
	unsigned char *kstub_mac;
};

#define NET_SKB_PAD	64

struct sk_buff *alloc_skb(unsigned int size, gfp_t gfp);
struct sk_buff *netdev_alloc_skb(struct net_device *dev, unsigned int len);
void kfree_skb(struct sk_buff *skb);
void consume_skb(struct sk_buff *skb);
/* Despite its name this goes to consume_skb, while the _any and _irq forms go to kfree_skb. */
#define dev_kfree_skb(skb)		consume_skb(skb)
#define dev_kfree_skb_any(skb)		kfree_skb(skb)
#define dev_kfree_skb_irq(skb)		kfree_skb(skb)
#define dev_consume_skb_any(skb)	consume_skb(skb)

void *skb_put(struct sk_buff *skb, unsigned int len);
void *skb_push(struct sk_buff *skb, unsigned int len);
void *skb_pull(struct sk_buff *skb, unsigned int len);
void skb_reserve(struct sk_buff *skb, int len);
static inline unsigned int skb_headroom(const struct sk_buff *skb)
{
	/* With data 64 bytes past head this gives 64, the space left for prepending. */
	return (unsigned int)(skb->data - skb->head);
}
static inline int skb_tailroom(const struct sk_buff *skb)
{
	return (int)(skb->kstub_end - skb->kstub_tail);
}
static inline unsigned char *skb_mac_header(const struct sk_buff *skb)
{
	/* Returns the stored pointer without checking that it was set. */
	return skb->kstub_mac;
}
#endif
