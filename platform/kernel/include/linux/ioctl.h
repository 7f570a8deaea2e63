/* Stand-in: the ioctl number layout is the UAPI one. */
#ifndef _KSTUB_LINUX_IOCTL_H
#define _KSTUB_LINUX_IOCTL_H
#include_next <linux/ioctl.h>
#endif
