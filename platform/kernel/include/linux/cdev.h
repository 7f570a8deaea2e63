/* Stand-in: character devices. */
#ifndef _KSTUB_LINUX_CDEV_H
#define _KSTUB_LINUX_CDEV_H
#include <linux/fs.h>
#include <linux/kobject.h>
#include <linux/types.h>

/* Joins a file_operations table to count device numbers starting at dev. A driver prepares the
   object with cdev_alloc or cdev_init before cdev_add, and takes it out with cdev_del. */
struct cdev {
	struct kobject kobj;
	struct module *owner;
	const struct file_operations *ops;
	dev_t dev;
	unsigned int count;
};

struct cdev *cdev_alloc(void);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);
#endif
