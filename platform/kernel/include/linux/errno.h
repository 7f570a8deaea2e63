/* Stand-in: the UAPI error numbers plus the kernel-internal ones. */
#ifndef _KSTUB_LINUX_ERRNO_H
#define _KSTUB_LINUX_ERRNO_H
#include_next <linux/errno.h>
#define ERESTARTSYS	512
#define ERESTARTNOINTR	513
#define ENOIOCTLCMD	515
#define ENOTSUPP	524
#endif
