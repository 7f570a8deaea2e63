/* Stand-in: kernel heap over the C library heap. */
#ifndef _KSTUB_LINUX_SLAB_H
#define _KSTUB_LINUX_SLAB_H
#include <linux/gfp.h>
#include <linux/types.h>
#include <kstub/kstub_core.h>
static inline void *kmalloc(size_t n, gfp_t gfp)
{
	return (gfp & __GFP_ZERO) ? kstub_zalloc(n) : kstub_malloc(n);
}
static inline void *kzalloc(size_t n, gfp_t gfp)
{
	(void)gfp;
	return kstub_zalloc(n);
}
static inline void kfree(const void *p)
{
	kstub_free((void *)p);
}
#endif
