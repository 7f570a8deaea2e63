/*
 * Stand-in: allocation flags. GFP_KERNEL may sleep: such an allocation in
 * atomic context aborts, though the stand-in itself never sleeps for it.
 */
#ifndef _KSTUB_LINUX_GFP_H
#define _KSTUB_LINUX_GFP_H
#include <linux/types.h>
#include <kstub/kstub_core.h>
#define GFP_ATOMIC	0x1u
#define GFP_KERNEL	0x2u
#define __GFP_ZERO	0x100u
#define kstub_gfp_might_sleep(gfp, call) \
	do { if ((gfp) & GFP_KERNEL) KSTUB_MIGHT_SLEEP(call); } while (0)
#endif
