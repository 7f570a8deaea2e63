/* Stand-in: kernel integer and address types over the UAPI ones. */
#ifndef _KSTUB_LINUX_TYPES_H
#define _KSTUB_LINUX_TYPES_H

#include_next <linux/types.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Gives the short kernel type names on top of the __u and __s types from the next linux/types.h in
   the include path. DMA, physical and resource addresses are 64 bits wide even on a 32-bit build. */
typedef __u8 u8;
typedef __s8 s8;
typedef __u16 u16;
typedef __s16 s16;
typedef __u32 u32;
typedef __s32 s32;
typedef __u64 u64;
typedef __s64 s64;

typedef long ssize_t;
typedef long long loff_t;
typedef unsigned int dev_t;
typedef unsigned short umode_t;
typedef unsigned int gfp_t;
typedef unsigned int fmode_t;
typedef u64 dma_addr_t;
typedef u64 phys_addr_t;
typedef phys_addr_t resource_size_t;
typedef unsigned long pgoff_t;

typedef struct {
	int counter;
} atomic_t;

#ifndef __iomem
#define __iomem
#endif
#ifndef __user
#define __user
#endif
#ifndef __force
#define __force
#endif
#ifndef __must_check
/* Unlike the empty annotations above, this one has an effect: the compiler warns about a dropped
   result. */
#define __must_check __attribute__((warn_unused_result))
#endif

#include <linux/compiler.h>
#include <asm/byteorder.h>

#endif
