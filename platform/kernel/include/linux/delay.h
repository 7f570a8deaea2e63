/*
 * Stand-in: sleeps and delays (scaled by kstub_set_delay_scale). The
 * delays busy-wait in the kernel and are allowed in atomic context.
 */
#ifndef _KSTUB_LINUX_DELAY_H
#define _KSTUB_LINUX_DELAY_H
#include <kstub/kstub_core.h>
#define msleep(ms) \
	do { KSTUB_MIGHT_SLEEP("msleep"); kstub_msleep(ms); } while (0)
static inline void mdelay(unsigned long ms) { kstub_msleep((unsigned int)ms); }
static inline void udelay(unsigned long us) { kstub_udelay(us); }
#endif
