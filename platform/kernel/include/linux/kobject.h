/* Stand-in: reference-counted objects with a release callback. */
#ifndef _KSTUB_LINUX_KOBJECT_H
#define _KSTUB_LINUX_KOBJECT_H
#include <linux/types.h>
struct kobject {
	int refcount;
	void (*release)(struct kobject *kobj);
};
void kobject_put(struct kobject *kobj);
#endif
