/* Stand-in: allocation flags (the stand-in never sleeps to allocate). */
#ifndef _KSTUB_LINUX_GFP_H
#define _KSTUB_LINUX_GFP_H
#include <linux/types.h>
#define GFP_ATOMIC	0x1u
#define GFP_KERNEL	0x2u
#define __GFP_ZERO	0x100u
#endif
