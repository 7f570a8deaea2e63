/* Stand-in: device numbers. */
#ifndef _KSTUB_LINUX_KDEV_T_H
#define _KSTUB_LINUX_KDEV_T_H
/* Packs the major number above a 20-bit minor: MKDEV(240, 3) is 0xF000003, which MAJOR and MINOR
   split again. */
#define MINORBITS	20
#define MINORMASK	((1U << MINORBITS) - 1)
#define MAJOR(dev)	((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev)	((unsigned int)((dev) & MINORMASK))
/* mi must stay below 1 << 20, because higher bits would land in the major number. */
#define MKDEV(ma, mi)	(((ma) << MINORBITS) | (mi))
#endif
