/* Stand-in: sleeps and delays (scaled by kstub_set_delay_scale). */
#ifndef _KSTUB_LINUX_DELAY_H
#define _KSTUB_LINUX_DELAY_H
#include <kstub/kstub_core.h>
static inline void msleep(unsigned int ms) { kstub_msleep(ms); }
static inline void mdelay(unsigned long ms) { kstub_msleep((unsigned int)ms); }
static inline void udelay(unsigned long us) { kstub_udelay(us); }
#endif
