/* Stand-in: the kernel the driver targets. */
#ifndef _KSTUB_LINUX_VERSION_H
#define _KSTUB_LINUX_VERSION_H
#define KERNEL_VERSION(a, b, c) \
	(((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))
#define LINUX_VERSION_CODE KERNEL_VERSION(4, 14, 0)
#endif
