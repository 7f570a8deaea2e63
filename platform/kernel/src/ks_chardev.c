/*
 * Stand-in, kernel side: device-number regions, character devices, classes
 * and device nodes, and the calls through which a test (or a simulator
 * daemon) uses a node's file operations.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/slab.h>
#include <kstub/kstub.h>

#include "ks_internal.h"

#define KS_MAX_REGIONS		8
#define KS_MAX_CDEVS		8
#define KS_MAX_NODES		8
#define KS_FIRST_MAJOR		240
#define KS_DEFAULT_NODE_MODE	0666	/* as a permissive udev rule set */
#define KS_MMAP_BASE		0x10000000ul

static struct {
	dev_t base;
	unsigned int count;
	int used;
} ks_regions[KS_MAX_REGIONS];
static unsigned int ks_next_major = KS_FIRST_MAJOR;

static struct cdev *ks_cdevs[KS_MAX_CDEVS];

static struct {
	struct device *dev;
	umode_t mode;
} ks_nodes[KS_MAX_NODES];

/* One address space per node slot; it outlives the node so that files and
 * mappings still open when the node goes keep a valid one. */
static struct address_space ks_spaces[KS_MAX_NODES];
static int ks_spaces_ready;

struct kstub_file {
	struct inode inode;
	struct file file;
};

/* A user mapping made through a file, as the kernel links its vma into the
 * file's address space. */
struct ks_vma {
	struct address_space *space;
	void *addr;
	size_t len;
	loff_t pgoff;		/* page offset the mmap operation left */
	int revoked;
	struct ks_vma *next;
};

int alloc_chrdev_region(dev_t *dev, unsigned int firstminor,
			unsigned int count, const char *name)
{
	int i;

	(void)name;
	for (i = 0; i < KS_MAX_REGIONS; i++) {
		if (!ks_regions[i].used) {
			ks_regions[i].used = 1;
			ks_regions[i].base = MKDEV(ks_next_major++, firstminor);
			ks_regions[i].count = count;
			*dev = ks_regions[i].base;
			return 0;
		}
	}
	return -EBUSY;
}

void unregister_chrdev_region(dev_t from, unsigned int count)
{
	int i;

	for (i = 0; i < KS_MAX_REGIONS; i++)
		if (ks_regions[i].used && ks_regions[i].base == from &&
		    ks_regions[i].count == count)
			ks_regions[i].used = 0;
}

void kobject_put(struct kobject *kobj)
{
	if (kobj && --kobj->refcount == 0 && kobj->release)
		kobj->release(kobj);
}

static void ks_cdev_release(struct kobject *kobj)
{
	kfree(container_of(kobj, struct cdev, kobj));
}

struct cdev *cdev_alloc(void)
{
	struct cdev *c = kzalloc(sizeof(*c), GFP_KERNEL);

	if (c) {
		c->kobj.refcount = 1;
		c->kobj.release = ks_cdev_release;
	}
	return c;
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
	memset(cdev, 0, sizeof(*cdev));
	cdev->kobj.refcount = 1;
	cdev->ops = fops;
}

int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
	int i;

	for (i = 0; i < KS_MAX_CDEVS; i++) {
		if (!ks_cdevs[i]) {
			cdev->dev = dev;
			cdev->count = count;
			ks_cdevs[i] = cdev;
			return 0;
		}
	}
	return -EBUSY;
}

void cdev_del(struct cdev *cdev)
{
	int i;

	for (i = 0; i < KS_MAX_CDEVS; i++)
		if (ks_cdevs[i] == cdev)
			ks_cdevs[i] = NULL;
	kobject_put(&cdev->kobj);
}

struct class *class_create(struct module *owner, const char *name)
{
	struct class *cls = kzalloc(sizeof(*cls), GFP_KERNEL);

	if (!cls)
		return ERR_PTR(-ENOMEM);
	cls->owner = owner;
	cls->name = name;
	return cls;
}

void class_destroy(struct class *cls)
{
	if (!IS_ERR_OR_NULL(cls))
		kfree(cls);
}

struct device *device_create(struct class *cls, struct device *parent,
			     dev_t devt, void *drvdata, const char *fmt, ...)
{
	struct device *dev;
	umode_t mode = 0;
	va_list ap;
	int i;

	for (i = 0; i < KS_MAX_NODES; i++)
		if (!ks_nodes[i].dev)
			break;
	if (i == KS_MAX_NODES)
		return ERR_PTR(-ENOMEM);
	dev = kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return ERR_PTR(-ENOMEM);
	dev->class = cls;
	dev->parent = parent;
	dev->devt = devt;
	dev->driver_data = drvdata;
	va_start(ap, fmt);
	vsnprintf(dev->name, sizeof(dev->name), fmt, ap);
	va_end(ap);
	if (cls->devnode)
		cls->devnode(dev, &mode);
	dev->kstub_mode = mode ? mode : KS_DEFAULT_NODE_MODE;
	if (!ks_spaces_ready) {
		int k;

		for (k = 0; k < KS_MAX_NODES; k++)
			kstub_mutex_init(&ks_spaces[k].kstub_lock, 0);
		ks_spaces_ready = 1;
	}
	ks_nodes[i].dev = dev;
	ks_nodes[i].mode = dev->kstub_mode;
	return dev;
}

void device_destroy(struct class *cls, dev_t devt)
{
	int i;

	for (i = 0; i < KS_MAX_NODES; i++) {
		struct device *dev = ks_nodes[i].dev;

		if (dev && dev->class == cls && dev->devt == devt) {
			kfree(dev);
			ks_nodes[i].dev = NULL;
		}
	}
}

void ks_cdev_reset(void)
{
	int i;

	for (i = 0; i < KS_MAX_NODES; i++) {
		kfree(ks_nodes[i].dev);
		ks_nodes[i].dev = NULL;
		/* a mapping still recorded is forgotten; its munmap frees it */
		ks_spaces[i].kstub_vmas = NULL;
	}
	memset(ks_cdevs, 0, sizeof(ks_cdevs));
	memset(ks_regions, 0, sizeof(ks_regions));
}

/* --- the node seen from user space --- */

static int ks_node(const char *name)
{
	int i;

	for (i = 0; i < KS_MAX_NODES; i++)
		if (ks_nodes[i].dev && !strcmp(ks_nodes[i].dev->name, name))
			return i;
	return -1;
}

static const struct file_operations *ks_fops(dev_t devt)
{
	int i;

	for (i = 0; i < KS_MAX_CDEVS; i++) {
		struct cdev *c = ks_cdevs[i];

		if (c && devt >= c->dev && devt < c->dev + c->count)
			return c->ops;
	}
	return NULL;
}

int kstub_cdev_node_mode(const char *node)
{
	int i = ks_node(node);

	return i >= 0 ? (int)ks_nodes[i].dev->kstub_mode : -1;
}

int kstub_cdev_open(const char *node, int oflags, struct kstub_file **f)
{
	int slot = ks_node(node);
	struct device *dev = slot >= 0 ? ks_nodes[slot].dev : NULL;
	const struct file_operations *fops;
	struct kstub_file *kf;
	int ret = 0;

	*f = NULL;
	if (!dev)
		return -ENOENT;
	fops = ks_fops(dev->devt);
	if (!fops)
		return -ENXIO;
	kf = kzalloc(sizeof(*kf), GFP_KERNEL);
	if (!kf)
		return -ENOMEM;
	kf->inode.i_rdev = dev->devt;
	kf->inode.i_mapping = &ks_spaces[slot];
	kf->file.f_flags = (unsigned int)oflags;
	kf->file.f_op = fops;
	kf->file.f_mapping = kf->inode.i_mapping;
	if (fops->open)
		ret = fops->open(&kf->inode, &kf->file);
	if (ret) {
		kfree(kf);
		return ret;
	}
	*f = kf;
	return 0;
}

int kstub_cdev_close(struct kstub_file *f)
{
	int ret = 0;

	if (!f)
		return -EBADF;
	if (f->file.f_op->release)
		ret = f->file.f_op->release(&f->inode, &f->file);
	kfree(f);
	return ret;
}

long kstub_cdev_read(struct kstub_file *f, void *buf, size_t n)
{
	if (!f->file.f_op->read)
		return -EINVAL;
	return f->file.f_op->read(&f->file, buf, n, &f->file.f_pos);
}

long kstub_cdev_write(struct kstub_file *f, const void *buf, size_t n)
{
	if (!f->file.f_op->write)
		return -EINVAL;
	return f->file.f_op->write(&f->file, buf, n, &f->file.f_pos);
}

long kstub_cdev_ioctl(struct kstub_file *f, unsigned int cmd, void *arg)
{
	if (!f->file.f_op->unlocked_ioctl)
		return -ENOTTY;
	return f->file.f_op->unlocked_ioctl(&f->file, cmd, (unsigned long)arg);
}

/* The kernel's mask for files without a poll operation. */
#define KS_DEFAULT_POLLMASK	(0x0001 | 0x0004 | 0x0040 | 0x0100)

unsigned int kstub_cdev_poll(struct kstub_file *f)
{
	if (!f->file.f_op->poll)
		return KS_DEFAULT_POLLMASK;
	return f->file.f_op->poll(&f->file, NULL);
}

int kstub_cdev_mmap(struct kstub_file *f, size_t len, uint64_t offset,
		    struct kstub_map *m)
{
	struct vm_area_struct vma;
	size_t vlen = PAGE_ALIGN(len);
	struct ks_vma *v;
	int ret;

	memset(m, 0, sizeof(*m));
	if (!f->file.f_op->mmap)
		return -ENODEV;
	if (!len || (offset & (PAGE_SIZE - 1)))
		return -EINVAL;
	memset(&vma, 0, sizeof(vma));
	vma.vm_start = KS_MMAP_BASE;
	vma.vm_end = KS_MMAP_BASE + vlen;
	vma.vm_pgoff = (unsigned long)(offset >> PAGE_SHIFT);
	ret = f->file.f_op->mmap(&f->file, &vma);
	if (ret)
		return ret;
	if (!vma.kstub_mapped)
		return -ENODEV;
	v = kzalloc(sizeof(*v), GFP_ATOMIC);
	if (!v)
		return -ENOMEM;
	m->addr = kstub_shm_map((uint64_t)vma.kstub_shm_offset, vlen);
	if (!m->addr) {
		kfree(v);
		return -ENOMEM;
	}
	m->len = vlen;
	m->shm_offset = (uint64_t)vma.kstub_shm_offset;
	m->uncached = !!(vma.vm_page_prot.pgprot & KSTUB_PGPROT_NONCACHED);

	/* linked into the file's address space, as the kernel does after the
	 * mmap operation returned */
	v->space = f->file.f_mapping;
	v->addr = m->addr;
	v->len = vlen;
	v->pgoff = (loff_t)vma.vm_pgoff;
	m->kstub_vma = v;
	kstub_mutex_lock(&v->space->kstub_lock);
	v->next = v->space->kstub_vmas;
	v->space->kstub_vmas = v;
	kstub_mutex_unlock(&v->space->kstub_lock);
	return 0;
}

void kstub_cdev_munmap(struct kstub_map *m)
{
	struct ks_vma *v = m->kstub_vma, **pp;

	if (v) {
		kstub_mutex_lock(&v->space->kstub_lock);
		for (pp = (struct ks_vma **)&v->space->kstub_vmas; *pp;
		     pp = &(*pp)->next)
			if (*pp == v) {
				*pp = v->next;
				break;
			}
		kstub_mutex_unlock(&v->space->kstub_lock);
		kfree(v);
	}
	kstub_shm_unmap(m->addr, m->len);
	memset(m, 0, sizeof(*m));
}

void unmap_mapping_range(struct address_space *mapping, loff_t holebegin,
			 loff_t holelen, int even_cows)
{
	loff_t first = holebegin >> PAGE_SHIFT;
	loff_t last = holelen ? (holebegin + holelen - 1) >> PAGE_SHIFT : -1;
	struct ks_vma *v;

	(void)even_cows;
	KSTUB_MIGHT_SLEEP("unmap_mapping_range");
	if (!mapping)
		return;
	kstub_mutex_lock(&mapping->kstub_lock);
	for (v = mapping->kstub_vmas; v; v = v->next) {
		loff_t end = v->pgoff + (loff_t)(v->len >> PAGE_SHIFT) - 1;

		if (v->revoked || end < first || (last >= 0 && v->pgoff > last))
			continue;
		kstub_shm_revoke(v->addr, v->len);
		v->revoked = 1;
	}
	kstub_mutex_unlock(&mapping->kstub_lock);
}
