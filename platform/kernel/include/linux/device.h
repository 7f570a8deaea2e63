/* Stand-in: devices, classes and device nodes. */
#ifndef _KSTUB_LINUX_DEVICE_H
#define _KSTUB_LINUX_DEVICE_H
#include <linux/err.h>
#include <linux/kdev_t.h>
#include <linux/kobject.h>
#include <linux/types.h>

/* Describes devices and the classes that group them. A driver creates a class, then a device in it
   for each device number; device_destroy finds the device again by class and number, so the caller
   need not keep the pointer. */
struct module;
struct class;

struct device {
	struct device *parent;
	struct class *class;
	dev_t devt;
	void *driver_data;
	char name[64];
	umode_t kstub_mode;	/* node mode the class's devnode gave */
};

struct class {
	const char *name;
	struct module *owner;
	char *(*devnode)(struct device *dev, umode_t *mode);
};

/* The 4.14 form, with the owner. */
struct class *class_create(struct module *owner, const char *name);
void class_destroy(struct class *cls);
struct device *device_create(struct class *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
	__attribute__((format(printf, 5, 6)));
void device_destroy(struct class *cls, dev_t devt);

static inline void *dev_get_drvdata(const struct device *dev)
{
	/* The pointer comes back without a lock or a reference, so whoever set it must keep the object
	   alive while the device can still be reached. */
	return dev->driver_data;
}
static inline void dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
}
#endif
