/* Stand-in: a little-endian machine. */
#ifndef _KSTUB_ASM_BYTEORDER_H
#define _KSTUB_ASM_BYTEORDER_H
#include <linux/types.h>
/* On a little-endian machine the le conversions are plain casts, while the be ones swap two bytes:
   htons(0x0800) gives 0x0008, and ntohs swaps it back. */
#define cpu_to_le32(x)	((__le32)(__u32)(x))
#define le32_to_cpu(x)	((__u32)(__le32)(x))
#define cpu_to_le16(x)	((__le16)(__u16)(x))
#define le16_to_cpu(x)	((__u16)(__le16)(x))
#define cpu_to_be16(x)	((__be16)__builtin_bswap16((__u16)(x)))
#define be16_to_cpu(x)	((__u16)__builtin_bswap16((__u16)(x)))
#define htons(x)	cpu_to_be16(x)
#define ntohs(x)	be16_to_cpu(x)
#endif
