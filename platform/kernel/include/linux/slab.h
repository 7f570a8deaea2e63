/* Stand-in: kernel heap over the C library heap. */
#ifndef _KSTUB_LINUX_SLAB_H
#define _KSTUB_LINUX_SLAB_H
#include <linux/gfp.h>
#include <linux/types.h>
#include <kstub/kstub_core.h>
/* Checks the flags against the calling context before allocating, so a sleeping allocation under a
   spin lock is caught even when memory is plentiful. */
#define kmalloc(n, gfp) ({ \
	gfp_t __gfp = (gfp); \
	kstub_gfp_might_sleep(__gfp, "kmalloc"); \
	(__gfp & __GFP_ZERO) ? kstub_zalloc(n) : kstub_malloc(n); \
})
#define kzalloc(n, gfp) ({ \
	kstub_gfp_might_sleep(gfp, "kzalloc"); \
	kstub_zalloc(n); \
})
static inline void kfree(const void *p)
{
	kstub_free((void *)p);
}
#endif
