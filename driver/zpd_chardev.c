// SPDX-License-Identifier: GPL-2.0
/*
 * zoq_pcie_drv: the character device. read() hands out event bytes, mmap
 * maps BAR 0, buffers and descriptor tables by handle, the ioctls describe
 * the driver and its channels.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/kfifo.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "zoq_pcie_drv.h"
#include "zoq_compat.h"
#include "zpd_regs.h"

#define ZPD_NODE_MODE	0600

void zpdSetProbed(struct ZpdModuleData *md, bool probed)
{
	spin_lock(&md->stateLock);
	md->probed = probed;
	spin_unlock(&md->stateLock);
}

/* No user mapping outlives the memory it maps: every access through one
 * made before faults from now on. */
void zpdRevokeUserMappings(struct ZpdModuleData *md)
{
	struct address_space *mapping;

	spin_lock(&md->stateLock);
	mapping = md->mapping;
	spin_unlock(&md->stateLock);
	if (mapping)
		unmap_mapping_range(mapping, 0, 0, 1);
}

/* Probed and the FPGA says ready; BAR 0 stays mapped while we look. */
static bool zpdFpgaReady(void)
{
	struct ZpdModuleData *md = pPciDrv;
	bool ready;

	spin_lock(&md->stateLock);
	ready = md->probed &&
		(zpdRegRead(md->fpgaStatusReg) & ZPD_FPGA_STATUS_READY);
	spin_unlock(&md->stateLock);
	return ready;
}

static int pciDevOpen(struct inode *inode, struct file *file)
{
	struct ZpdModuleData *md = pPciDrv;

	if (!zpdFpgaReady()) {
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(md->wqOpen, zpdFpgaReady()))
			return -EINTR;
	}
	if (inode->i_rdev != md->devNum)
		return -EPERM;
	/* every open of the node shares its address space */
	spin_lock(&md->stateLock);
	md->mapping = inode->i_mapping;
	spin_unlock(&md->stateLock);
	return 0;
}

static int pciDevClose(struct inode *inode, struct file *file)
{
	return 0;
}

static ssize_t pciDevRead(struct file *file, char __user *buf, size_t count,
			  loff_t *pos)
{
	struct ZpdIrqMan *im = &pPciDrv->irqMan;
	unsigned int copied = 0;

	if (count == 0)
		return 0;

	/*
	 * One wake-up wakes every reader: the emptiness test and the copy are
	 * one step under the read lock, and a reader that got nothing waits
	 * again.
	 */
	for (;;) {
		mutex_lock(&pPciDrv->readLock);
		if (!kfifo_is_empty(&im->fifo)) {
			if (kfifo_to_user(&im->fifo, buf, count, &copied))
				printk(KERN_ALERT "%s: event copy to user space failed\n",
				       ZPD_DRIVER_NAME);
			mutex_unlock(&pPciDrv->readLock);
			return copied;
		}
		mutex_unlock(&pPciDrv->readLock);

		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(im->wqRead,
					     !kfifo_is_empty(&im->fifo)))
			return -ERESTARTSYS;
	}
}

static ssize_t pciDevWrite(struct file *file, const char __user *buf,
			   size_t count, loff_t *pos)
{
	return 1;
}

/*
 * User mappings get their pages from the fault handler, never from the mmap
 * operation: the kernel records a new mapping in the node's address space
 * only after the operation returned, so a remove in between would revoke
 * every mapping but that one and free the memory under it. A fault puts a
 * page in only under mmapLock and while the device is bound; remove marks
 * it gone under that lock before it revokes. Handles are not reused while
 * the module is loaded, so a mapping made before a remove names nothing
 * the next probe allocates.
 */

/* Bytes behind a handle, or 0 when it names nothing. */
static u32 zpdObjSize(u32 h)
{
	struct BufferObj *o;

	if (h == pPciDrv->bar0.hnd)
		return pPciDrv->bar0.size;
	o = searchBufferObj(h);
	return o ? o->size : 0;
}

/* Coherent memory may sit behind a kernel mapping of its own (vmap). */
static unsigned long zpdKernelPfn(void *kaddr)
{
	if (is_vmalloc_addr(kaddr))
		return vmalloc_to_pfn(kaddr);
	return PHYS_PFN(virt_to_phys(kaddr));
}

/* Page frame of page idx of the object behind handle h; false if none. */
static bool zpdObjPfn(u32 h, unsigned long idx, unsigned long *pfn)
{
	struct ZpdModuleData *md = pPciDrv;
	struct BufferObj *o;

	if (idx >= PAGE_ALIGN((unsigned long)zpdObjSize(h)) >> PAGE_SHIFT)
		return false;
	if (h == md->bar0.hnd) {
		*pfn = PHYS_PFN(md->bar0.physAddr) + idx;
		return true;
	}
	o = searchBufferObj(h);
	*pfn = zpdKernelPfn((u8 *)o->kAddr + (idx << PAGE_SHIFT));
	return true;
}

/*
 * The handle stays with the vma and the page comes from the fault's file
 * offset: a munmap or mprotect of part of a mapping splits the vma and adds
 * the pages below the cut to the upper part's page offset, so the file
 * offset still counts pages from the object's start in every part, while
 * the page offset alone would name another object. Not every kernel this
 * builds for can refuse a split (may_split).
 */
static zpd_vm_fault_t zpdVmFault(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct ZpdModuleData *md = pPciDrv;
	u32 h = (u32)(unsigned long)vma->vm_private_data;
	zpd_vm_fault_t ret = VM_FAULT_SIGBUS;
	unsigned long pfn;

	mutex_lock(&md->mmapLock);
	if (md->probed && zpdObjPfn(h, vmf->pgoff - h, &pfn))
		ret = zpd_insert_pfn(vma, vmf->address & PAGE_MASK, pfn);
	mutex_unlock(&md->mmapLock);
	return ret;
}

static const struct vm_operations_struct zpdVmOps = {
	.fault = zpdVmFault,
};

/*
 * BAR 0 is device memory and goes to user space uncached. Buffers and
 * tables are write-combined, as the kernel maps coherent memory for a
 * device that does not snoop the CPU's caches.
 *
 * Only shared mappings: a private one is copy-on-write, and the kernel
 * stops (BUG) when a page frame goes into such a mapping. VM_MAYSHARE, not
 * VM_SHARED, tells them apart: a shared mapping of a file opened read-only
 * has VM_SHARED cleared (it can never be written).
 */
static int pciDevMemMap(struct file *file, struct vm_area_struct *vma)
{
	struct ZpdModuleData *md = pPciDrv;
	u32 h = (u32)vma->vm_pgoff;
	u32 size;
	int ret = -EINVAL;

	if (!(vma->vm_flags & VM_MAYSHARE))
		return -EINVAL;
	/* Handles are 32 bits: on a 64-bit kernel an offset beyond them
	 * names no object, not the one its low bits name. */
	if (vma->vm_pgoff != h)
		return -EINVAL;
	mutex_lock(&md->mmapLock);
	if (!md->probed || h == 0)
		goto out;
	size = zpdObjSize(h);
	if (!size ||
	    vma->vm_end - vma->vm_start > PAGE_ALIGN((unsigned long)size))
		goto out;
	if (h == md->bar0.hnd)
		vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
	else
		vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	zpd_vm_flags_set(vma, VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP);
	vma->vm_private_data = (void *)(unsigned long)h;
	vma->vm_ops = &zpdVmOps;
	ret = 0;
out:
	mutex_unlock(&md->mmapLock);
	return ret;
}

static long zpdIoctlComChanInfo(ZpdIoctlArg *arg)
{
	ZpdComChanInfo info;
	u32 ch = arg->w[0] & 0xFF;
	unsigned int dir;

	if (ch >= ZPD_CHAN_NUM)
		return -EINVAL;
	memset(&info, 0, sizeof(info));
	for (dir = 0; dir < ZPD_DIR_NUM; dir++) {
		const struct ComChanDir *d = zpdDir(ch, dir);

		info.dir[dir].num = d->num;
		info.dir[dir].bufSize = d->bufSize;
		info.dir[dir].objHndRange[0] = d->objHndRange[0];
		info.dir[dir].objHndRange[1] = d->objHndRange[1];
		info.dir[dir].descTabHnd = d->descTab.hnd;
	}
	memcpy(arg->w, &info, sizeof(info));
	return 0;
}

static long zpdIoctlBarInfo(ZpdIoctlArg *arg)
{
	const struct ZpdBar *bar = &pPciDrv->bar0;
	ZpdBarInfo info = {
		.physAddr = lower_32_bits(bar->physAddr),
		.kernAddr = lower_32_bits((unsigned long)bar->ioAddr),
		.len = bar->size,
		.hnd = bar->hnd,
	};

	if ((arg->w[0] & 0xFF) != 0)
		return -EINVAL;
	memcpy(arg->w, &info, sizeof(info));
	return 0;
}

static long zpdIoctlDispatch(unsigned int nr, unsigned int dir,
			     ZpdIoctlArg *arg)
{
	struct ZpdModuleData *md = pPciDrv;

	/* Every command has one direction, except APP_EXIT. */
	switch (nr) {
	case ZPD_IOCTL_NR_GET_DRV_INFO:
	case ZPD_IOCTL_NR_GET_BAR_INFO:
	case ZPD_IOCTL_NR_GET_COM_CHAN_INFO:
	case ZPD_IOCTL_NR_GET_DRV_CFG_PARA:
	case ZPD_IOCTL_NR_GET_STATUS_WORD:
		if (dir != _IOC_READ)
			return -EINVAL;
		break;
	case ZPD_IOCTL_NR_GEN_APP_EXIT:
		break;
	case ZPD_IOCTL_NR_SET_LOGGING_LEVEL:
	case ZPD_IOCTL_NR_TEST_IRQ:
	case ZPD_IOCTL_NR_TEST_MSC_FRAMES:
	case ZPD_IOCTL_NR_DUMP_BUFFER:
		if (dir != _IOC_WRITE)
			return -EINVAL;
		break;
	default:
		return -ENOSYS;
	}

	switch (nr) {
	case ZPD_IOCTL_NR_GET_DRV_INFO:
		arg->w[0] = ZPD_DRV_VERSION_MAJOR;
		arg->w[1] = ZPD_DRV_VERSION_MINOR;
		arg->w[2] = ZPD_DRV_VERSION_PATCH;
		return 0;
	case ZPD_IOCTL_NR_GET_BAR_INFO:
		return zpdIoctlBarInfo(arg);
	case ZPD_IOCTL_NR_GET_COM_CHAN_INFO:
		return zpdIoctlComChanInfo(arg);
	case ZPD_IOCTL_NR_GET_DRV_CFG_PARA:
		memcpy(arg->w, &md->cfg, sizeof(md->cfg));
		return 0;
	case ZPD_IOCTL_NR_GEN_APP_EXIT:
		zpdRaiseVector(ZPD_MSI_APP_EXIT);
		return 0;
	case ZPD_IOCTL_NR_GET_STATUS_WORD:
		arg->w[0] = md->probed ?
			zpdRegRead(zpdBarReg(ZPD_REG_STATUS_WORD)) : 0;
		return 0;
	case ZPD_IOCTL_NR_SET_LOGGING_LEVEL:
		return 0;
	case ZPD_IOCTL_NR_TEST_IRQ:
		return zpdTestIrq(arg);
	case ZPD_IOCTL_NR_TEST_MSC_FRAMES:
		return zpdTestMscFrames(arg);
	default:
		return zpdDumpBuffer(arg);
	}
}

static long pciDevIoctl(struct file *file, unsigned int cmd, unsigned long p)
{
	struct ZpdModuleData *md = pPciDrv;
	void __user *uarg = (void __user *)p;
	unsigned int dir = _IOC_DIR(cmd);
	unsigned int size = _IOC_SIZE(cmd);
	ZpdIoctlArg arg;
	unsigned long left;
	long ret;

	mutex_lock(&md->ioctlLock);
	if (_IOC_TYPE(cmd) != ZPD_IOCTL_TYPE ||
	    (dir != _IOC_READ && dir != _IOC_WRITE) ||
	    size > sizeof(arg) || !uarg) {
		ret = -EINVAL;
		goto out;
	}
	if (!zpd_access_ok(dir == _IOC_READ, uarg, size)) {
		ret = -EFAULT;
		goto out;
	}
	if (size != sizeof(arg)) {
		ret = -EINVAL;
		goto out;
	}

	left = copy_from_user(&arg, uarg, sizeof(arg));
	if (left) {
		memset((u8 *)&arg + sizeof(arg) - left, 0, left);
		ret = -EFAULT;
		goto out;
	}

	ret = zpdIoctlDispatch(_IOC_NR(cmd), dir, &arg);
	/* APP_EXIT answers nothing, whichever direction it came with */
	if (ret == 0 && dir == _IOC_READ &&
	    _IOC_NR(cmd) != ZPD_IOCTL_NR_GEN_APP_EXIT &&
	    copy_to_user(uarg, &arg, sizeof(arg)))
		ret = -EFAULT;
out:
	mutex_unlock(&md->ioctlLock);
	return ret;
}

static char *zpdDevnode(ZPD_DEVNODE_DEV *dev, umode_t *mode)
{
	if (mode)
		*mode = ZPD_NODE_MODE;
	return NULL;
}

int zpdChardevCreate(struct ZpdModuleData *md)
{
	int err;

	md->fops.owner = THIS_MODULE;
	md->fops.open = pciDevOpen;
	md->fops.release = pciDevClose;
	md->fops.read = pciDevRead;
	md->fops.write = pciDevWrite;
	md->fops.mmap = pciDevMemMap;
	md->fops.unlocked_ioctl = pciDevIoctl;

	err = alloc_chrdev_region(&md->devNum, 0, 1, ZPD_DRIVER_NAME);
	if (err) {
		printk(KERN_ALERT "%s: no device number (%d)\n",
		       ZPD_DRIVER_NAME, err);
		return 1;
	}

	md->cdev = cdev_alloc();
	if (!md->cdev)
		goto release_region;
	md->cdev->owner = THIS_MODULE;
	md->cdev->ops = &md->fops;
	if (cdev_add(md->cdev, md->devNum, 1))
		goto put_cdev;

	md->cls = zpd_class_create(ZPD_DRIVER_NAME);
	if (IS_ERR(md->cls))
		goto del_cdev;
	md->cls->devnode = zpdDevnode;

	md->devNode = device_create(md->cls, NULL, md->devNum, NULL,
				    ZPD_DRIVER_NAME);
	if (IS_ERR(md->devNode))
		goto destroy_class;
	return 0;

destroy_class:
	class_destroy(md->cls);
del_cdev:
	cdev_del(md->cdev);
	goto release_region;
put_cdev:
	kobject_put(&md->cdev->kobj);
release_region:
	unregister_chrdev_region(md->devNum, 1);
	printk(KERN_ALERT "%s: character device not created\n",
	       ZPD_DRIVER_NAME);
	md->cdev = NULL;
	md->cls = NULL;
	md->devNode = NULL;
	return 1;
}

void zpdChardevDestroy(struct ZpdModuleData *md)
{
	if (!md->cdev)
		return;
	device_destroy(md->cls, md->devNum);
	class_destroy(md->cls);
	cdev_del(md->cdev);
	unregister_chrdev_region(md->devNum, 1);
	md->cdev = NULL;
	md->cls = NULL;
	md->devNode = NULL;
}
