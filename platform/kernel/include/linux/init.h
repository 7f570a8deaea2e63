/* Stand-in: section markers mean nothing in user space. */
#ifndef _KSTUB_LINUX_INIT_H
#define _KSTUB_LINUX_INIT_H
#define __init
#define __exit
#define __initdata
#endif
