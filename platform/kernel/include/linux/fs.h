/* Stand-in: files, inodes, file operations and device-number regions. */
#ifndef _KSTUB_LINUX_FS_H
#define _KSTUB_LINUX_FS_H
#include <linux/kdev_t.h>
#include <linux/types.h>
#include <kstub/kstub_core.h>

#ifndef O_NONBLOCK
/* Models what a character driver sees of the file layer. The device number in the inode tells open
   which device is meant, and later calls reach the driver through the operations table with the
   file as their context. Mappings are kept per inode, so those made through different opens can be
   found together. */
#define O_NONBLOCK	00004000
#endif
#ifndef O_RDWR
#define O_RDWR		00000002
#endif
#ifndef O_ACCMODE
/* The access mode is a two-bit number, not a set of flags: O_RDONLY is 0, so mask f_flags with
   this and compare the result. */
#define O_ACCMODE	00000003
#endif
#ifndef O_RDONLY
#define O_RDONLY	00000000
#endif
#ifndef O_WRONLY
#define O_WRONLY	00000001
#endif

/* f_mode: what the file was opened for */
#define FMODE_READ	0x1u
/* Unlike the O_ access modes these are separate bits: a file opened for both has 0x3, and each can
   be tested alone. */
#define FMODE_WRITE	0x2u

struct module;
struct vm_area_struct;
struct poll_table_struct;

/* The user mappings made through the files of one inode. */
struct address_space {
	struct kstub_mutex kstub_lock;
	void *kstub_vmas;
};

struct inode {
	dev_t i_rdev;
	struct address_space *i_mapping;	/* shared by every open */
};

struct file {
	unsigned int f_flags;
	fmode_t f_mode;
	loff_t f_pos;
	const struct file_operations *f_op;
	struct address_space *f_mapping;
	/* Room for the driver's own state of this open; the file layer gives it no type. */
	void *private_data;
};

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *, loff_t, int);
	/* The position comes as a pointer, so the handler itself moves it on by the bytes it
	   transferred. */
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	unsigned int (*poll)(struct file *, struct poll_table_struct *);
	long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
	long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
	int (*mmap)(struct file *, struct vm_area_struct *);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};

/* Chooses the major number itself and stores the first number of the range in dev; pass that
   number and the same count to unregister_chrdev_region. */
int alloc_chrdev_region(dev_t *dev, unsigned int firstminor,
			unsigned int count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);

static inline unsigned int iminor(const struct inode *inode)
{
	return MINOR(inode->i_rdev);
}
static inline unsigned int imajor(const struct inode *inode)
{
	return MAJOR(inode->i_rdev);
}
#endif
