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

/* One vma of a user mapping made through a file, linked into the file's
 * address space as the kernel links it. A mapping is one vma until a munmap
 * or mprotect of part of it splits it; its vmas are chained by address. */
struct ks_vma {
	struct address_space *space;
	struct vm_area_struct vma;	/* as the mmap operation or a split left it */
	void *addr;		/* where the vma's first page is here */
	size_t len;
	int revoked;
	int refault;		/* a split left it: its pages fault in again */
	int64_t shm_offset;	/* of the first page put in; -1: none yet */
	int scattered;		/* a page not where the first one leads */
	struct ks_vma *next;	/* in the address space */
	struct ks_vma *part;	/* next vma of the same mapping */
};

static void (*ks_mmap_hook)(void *ctx);
static void *ks_mmap_hook_ctx;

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
	if ((oflags & O_ACCMODE) != O_WRONLY)
		kf->file.f_mode |= FMODE_READ;
	if ((oflags & O_ACCMODE) != O_RDONLY)
		kf->file.f_mode |= FMODE_WRITE;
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

void kstub_set_mmap_hook(void (*hook)(void *ctx), void *ctx)
{
	__atomic_store_n(&ks_mmap_hook_ctx, ctx, __ATOMIC_RELEASE);
	__atomic_store_n(&ks_mmap_hook, hook, __ATOMIC_RELEASE);
}

static void ks_vma_link(struct ks_vma *v)
{
	kstub_mutex_lock(&v->space->kstub_lock);
	v->next = v->space->kstub_vmas;
	v->space->kstub_vmas = v;
	kstub_mutex_unlock(&v->space->kstub_lock);
}

static void ks_vma_unlink(struct ks_vma *v)
{
	struct ks_vma **pp;

	kstub_mutex_lock(&v->space->kstub_lock);
	for (pp = (struct ks_vma **)&v->space->kstub_vmas; *pp;
	     pp = &(*pp)->next)
		if (*pp == v) {
			*pp = v->next;
			break;
		}
	kstub_mutex_unlock(&v->space->kstub_lock);
}

/* As a process touching every page: each one comes through the fault
 * handler. 0 when every page is in, one after the other. */
static int ks_vma_populate(struct ks_vma *v)
{
	unsigned long i, pages = v->len >> PAGE_SHIFT;
	int refused = 0;

	for (i = 0; i < pages; i++) {
		struct vm_fault vmf = {
			.vma = &v->vma,
			.pgoff = v->vma.vm_pgoff + i,
			.address = v->vma.vm_start + (i << PAGE_SHIFT),
		};

		if (v->vma.vm_ops->fault(&vmf) & VM_FAULT_ERROR)
			refused = 1;
	}
	return refused || v->scattered ? -EFAULT : 0;
}

/* Takes a vma out of the address space and closes it; its memory stays
 * reserved. */
static void ks_vma_drop(struct ks_vma *v)
{
	ks_vma_unlink(v);
	if (v->vma.vm_ops->close)
		v->vma.vm_ops->close(&v->vma);
	kfree(v);
}

/* The vma flags the kernel derives from the protection, the type of the
 * mapping and what the file was opened for, or where it refuses. A shared
 * mapping that asks for validation is a shared one whose flags are all
 * known; the driver offers no flags of its own (MAP_SYNC), so any other
 * flag is refused there, while a plain shared mapping ignores it. */
static int ks_vm_flags(const struct file *file, int prot, int flags,
		       unsigned long *vf)
{
	*vf = VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;
	if (prot & PROT_READ)
		*vf |= VM_READ;
	if (prot & PROT_WRITE)
		*vf |= VM_WRITE;
	if (prot & PROT_EXEC)
		*vf |= VM_EXEC;
	switch (flags & MAP_TYPE) {
	case MAP_SHARED:
		flags &= KSTUB_LEGACY_MAP_MASK;
		/* fall through */
	case MAP_SHARED_VALIDATE:
		if (flags & ~KSTUB_LEGACY_MAP_MASK)
			return -EOPNOTSUPP;
		if ((prot & PROT_WRITE) && !(file->f_mode & FMODE_WRITE))
			return -EACCES;
		*vf |= VM_SHARED | VM_MAYSHARE;
		/* a read-only file: never writable, so never shared */
		if (!(file->f_mode & FMODE_WRITE))
			*vf &= ~(VM_MAYWRITE | VM_SHARED);
		/* fall through */
	case MAP_PRIVATE:
		/* a private mapping may always be made writable: the
		 * writes stay in its own copies of the pages */
		if (!(file->f_mode & FMODE_READ))
			return -EACCES;
		return 0;
	default:
		return -EINVAL;
	}
}

int kstub_cdev_mmap(struct kstub_file *f, size_t len, uint64_t offset,
		    int prot, int flags, struct kstub_map *m)
{
	size_t vlen = PAGE_ALIGN(len);
	void (*hook)(void *ctx);
	unsigned long vf;
	struct ks_vma *v;
	int ret;

	memset(m, 0, sizeof(*m));
	/* a page offset wider than the vma's, as the C library's mmap64
	 * refuses it on a 32-bit system */
	if (!len || (offset & (PAGE_SIZE - 1)) ||
	    (offset >> PAGE_SHIFT) != (unsigned long)(offset >> PAGE_SHIFT))
		return -EINVAL;
	ret = ks_vm_flags(&f->file, prot, flags, &vf);
	if (ret)
		return ret;
	if (!f->file.f_op->mmap)
		return -ENODEV;
	v = kzalloc(sizeof(*v), GFP_ATOMIC);
	if (!v)
		return -ENOMEM;
	v->vma.vm_start = KS_MMAP_BASE;
	v->vma.vm_end = KS_MMAP_BASE + vlen;
	v->vma.vm_pgoff = (unsigned long)(offset >> PAGE_SHIFT);
	v->vma.vm_flags = vf;
	v->vma.kstub_vma = v;
	ret = f->file.f_op->mmap(&f->file, &v->vma);
	if (!ret && (!v->vma.vm_ops || !v->vma.vm_ops->fault))
		ret = -ENODEV;	/* only mappings filled by faults */
	if (!ret) {
		v->addr = kstub_shm_reserve(vlen);
		if (!v->addr)
			ret = -ENOMEM;
	}
	if (ret) {
		kfree(v);
		return ret;
	}
	v->space = f->file.f_mapping;
	v->len = vlen;
	v->shm_offset = -1;

	/* the kernel records the mapping in the file's address space only
	 * after the mmap operation returned; a test may act in between */
	hook = __atomic_load_n(&ks_mmap_hook, __ATOMIC_ACQUIRE);
	if (hook)
		hook(__atomic_load_n(&ks_mmap_hook_ctx, __ATOMIC_ACQUIRE));
	ks_vma_link(v);

	/* The kernel would hand out the mapping and let a refused page
	 * fault on access; callers here pass the mapping on by its offset
	 * in the file, so only a whole one is handed out. */
	if (ks_vma_populate(v)) {
		void *addr = v->addr;

		ks_vma_drop(v);
		kstub_shm_unmap(addr, vlen);
		return -EFAULT;
	}
	m->addr = v->addr;
	m->len = vlen;
	m->shm_offset = (uint64_t)v->shm_offset;
	m->uncached = !!(v->vma.vm_page_prot.pgprot & KSTUB_PGPROT_NONCACHED);
	m->kstub_vma = v;
	return 0;
}

void kstub_cdev_munmap(struct kstub_map *m)
{
	struct ks_vma *v = m->kstub_vma;

	while (v) {
		struct ks_vma *part = v->part;

		ks_vma_drop(v);
		v = part;
	}
	kstub_shm_unmap(m->addr, m->len);
	memset(m, 0, sizeof(*m));
}

/* Splits v at addr, a page boundary inside it, as the kernel does: the vma
 * may refuse; the upper part is a vma of its own whose page offset grows by
 * the pages below addr. */
static int ks_vma_split(struct ks_vma *v, unsigned long addr)
{
	const struct vm_operations_struct *ops = v->vma.vm_ops;
	size_t below = addr - v->vma.vm_start;
	struct ks_vma *up;
	int ret;

	if (ops->may_split) {
		ret = ops->may_split(&v->vma, addr);
		if (ret)
			return ret;
	}
	up = kzalloc(sizeof(*up), GFP_KERNEL);
	if (!up)
		return -ENOMEM;
	*up = *v;
	up->vma.vm_start = addr;
	up->vma.vm_pgoff += below >> PAGE_SHIFT;
	up->vma.kstub_vma = up;
	up->addr = (char *)v->addr + below;
	up->len = v->len - below;
	up->shm_offset = -1;
	up->scattered = 0;
	up->refault = 1;
	kstub_mutex_lock(&v->space->kstub_lock);
	v->vma.vm_end = addr;
	v->len = below;
	v->refault = 1;
	v->part = up;
	up->next = v->space->kstub_vmas;
	v->space->kstub_vmas = up;
	kstub_mutex_unlock(&v->space->kstub_lock);
	if (ops->open)
		ops->open(&up->vma);
	return 0;
}

/* Byte range [offset, offset + len) of a mapping as vma addresses; 0 when
 * it is whole pages inside the mapping. */
static int ks_map_range(const struct kstub_map *m, size_t offset, size_t len,
			unsigned long *start, unsigned long *end)
{
	if (!m->kstub_vma || !len || (offset & (PAGE_SIZE - 1)) ||
	    offset > m->len || PAGE_ALIGN(len) > m->len - offset)
		return -EINVAL;
	*start = KS_MMAP_BASE + offset;
	*end = *start + PAGE_ALIGN(len);
	return 0;
}

/* Splits the vmas of a mapping where [start, end) cuts them. */
static int ks_map_split(struct kstub_map *m, unsigned long start,
			unsigned long end)
{
	struct ks_vma *v;
	int ret = 0;

	for (v = m->kstub_vma; v && !ret; v = v->part) {
		if (start > v->vma.vm_start && start < v->vma.vm_end)
			ret = ks_vma_split(v, start);
		else if (end > v->vma.vm_start && end < v->vma.vm_end)
			ret = ks_vma_split(v, end);
	}
	return ret;
}

/* The pages of the vmas a split left come through the fault handler
 * again, as at their first access after the split; a refused page stays
 * inaccessible. Revoked memory is never faulted in again. */
static void ks_map_refault(struct kstub_map *m)
{
	struct ks_vma *v;

	for (v = m->kstub_vma; v; v = v->part) {
		if (!v->refault)
			continue;
		v->refault = 0;
		if (v->revoked)
			continue;
		kstub_shm_revoke(v->addr, v->len);
		v->shm_offset = -1;
		v->scattered = 0;
		ks_vma_populate(v);
	}
}

int kstub_cdev_munmap_part(struct kstub_map *m, size_t offset, size_t len)
{
	unsigned long start, end;
	struct ks_vma **pp;
	int ret;

	ret = ks_map_range(m, offset, len, &start, &end);
	if (!ret)
		ret = ks_map_split(m, start, end);
	if (ret)
		return ret;
	pp = (struct ks_vma **)&m->kstub_vma;
	while (*pp) {
		struct ks_vma *v = *pp;

		if (v->vma.vm_start < start || v->vma.vm_end > end) {
			pp = &v->part;
			continue;
		}
		*pp = v->part;
		kstub_shm_revoke(v->addr, v->len);
		ks_vma_drop(v);
	}
	ks_map_refault(m);
	return 0;
}

int kstub_cdev_mprotect(struct kstub_map *m, size_t offset, size_t len,
			int prot)
{
	const unsigned long access = VM_READ | VM_WRITE | VM_EXEC;
	unsigned long start, end, want = 0;
	struct ks_vma *v;
	int ret;

	if (prot & PROT_READ)
		want |= VM_READ;
	if (prot & PROT_WRITE)
		want |= VM_WRITE;
	if (prot & PROT_EXEC)
		want |= VM_EXEC;
	ret = ks_map_range(m, offset, len, &start, &end);
	if (ret)
		return ret;
	/* what the mapping may never become, as its VM_MAY* bits say */
	for (v = m->kstub_vma; v; v = v->part)
		if (v->vma.vm_start < end && v->vma.vm_end > start &&
		    (want & ~(v->vma.vm_flags >> 4) & access))
			return -EACCES;
	ret = ks_map_split(m, start, end);
	if (ret)
		return ret;
	for (v = m->kstub_vma; v; v = v->part) {
		if (v->vma.vm_start < start || v->vma.vm_end > end)
			continue;
		v->vma.vm_flags = (v->vma.vm_flags & ~access) | want;
		v->refault = 1;
	}
	ks_map_refault(m);
	return 0;
}

int vm_insert_pfn(struct vm_area_struct *vma, unsigned long addr,
		  unsigned long pfn)
{
	struct ks_vma *v = vma->kstub_vma;
	int64_t off = kstub_pfn_offset(pfn);
	unsigned long at = addr - vma->vm_start;
	int prot = PROT_NONE;
	int ret = 0;

	if (!(vma->vm_flags & VM_PFNMAP))
		kstub_bug("vm_insert_pfn", "mapping without VM_PFNMAP");
	if (is_cow_mapping(vma->vm_flags))
		kstub_bug("vm_insert_pfn",
			  "VM_PFNMAP in a copy-on-write (private) mapping");
	if (!v || addr < vma->vm_start || addr >= vma->vm_end ||
	    (addr & (PAGE_SIZE - 1)))
		return -EFAULT;
	if (off < 0)
		return -EFAULT;
	if (vma->vm_flags & VM_READ)
		prot |= PROT_READ;
	if (vma->vm_flags & VM_WRITE)
		prot |= PROT_WRITE;
	if (vma->vm_flags & VM_EXEC)
		prot |= PROT_EXEC;
	/* under the space's lock, as the kernel's page-table lock orders an
	 * insert against unmap_mapping_range */
	kstub_mutex_lock(&v->space->kstub_lock);
	if (kstub_shm_map_at((char *)v->addr + at, (uint64_t)off, PAGE_SIZE,
			     prot)) {
		ret = -ENOMEM;
	} else {
		if (v->shm_offset < 0 && at == 0)
			v->shm_offset = off;
		else if (v->shm_offset < 0 ||
			 off != v->shm_offset + (int64_t)at)
			v->scattered = 1;
		v->revoked = 0;
	}
	kstub_mutex_unlock(&v->space->kstub_lock);
	return ret;
}

unsigned long vmalloc_to_pfn(const void *addr)
{
	return (unsigned long)(kstub_virt_to_phys(addr) >> PAGE_SHIFT);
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
		loff_t pgoff = (loff_t)v->vma.vm_pgoff;
		loff_t end = pgoff + (loff_t)(v->len >> PAGE_SHIFT) - 1;

		if (v->revoked || end < first || (last >= 0 && pgoff > last))
			continue;
		kstub_shm_revoke(v->addr, v->len);
		v->revoked = 1;
	}
	kstub_mutex_unlock(&mapping->kstub_lock);
}
