/* Stand-in: the network configuration lock (a sleeping lock). */
#ifndef _KSTUB_LINUX_RTNETLINK_H
#define _KSTUB_LINUX_RTNETLINK_H
#include <linux/netdevice.h>
#include <kstub/kstub_core.h>

/* Maps the RTNL calls to the kstub lock; the sleep check comes first, so taking it in atomic
   context aborts before blocking. */
#define rtnl_lock() \
	do { KSTUB_MIGHT_SLEEP("rtnl_lock"); kstub_rtnl_lock(); } while (0)
static inline void rtnl_unlock(void) { kstub_rtnl_unlock(); }
static inline int rtnl_is_locked(void) { return kstub_rtnl_held(); }
#define ASSERT_RTNL()	kstub_rtnl_assert(__func__)
#endif
