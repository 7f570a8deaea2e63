/*
 * Stand-in: user mappings. The driver's mmap operation sets up the vma; its
 * fault handler puts each page in (vm_insert_pfn) once the mapping is
 * recorded in the file's address space. A munmap or mprotect of part of a
 * mapping splits the vma as the kernel does.
 */
#ifndef _KSTUB_LINUX_MM_H
#define _KSTUB_LINUX_MM_H
#include <linux/types.h>
#include <kstub/kstub_core.h>

#define PAGE_SHIFT	12
#define PAGE_SIZE	(1UL << PAGE_SHIFT)
#define PAGE_MASK	(~(PAGE_SIZE - 1))
#define PAGE_ALIGN(x)	(((x) + PAGE_SIZE - 1) & PAGE_MASK)

typedef struct {
	unsigned long pgprot;
} pgprot_t;

#define KSTUB_PGPROT_NONCACHED	0x1ul
#define KSTUB_PGPROT_WC		0x2ul
#define pgprot_noncached(p) \
	((pgprot_t){ .pgprot = (p).pgprot | KSTUB_PGPROT_NONCACHED })
#define pgprot_writecombine(p) \
	((pgprot_t){ .pgprot = (p).pgprot | KSTUB_PGPROT_WC })

#define PHYS_PFN(x)	((unsigned long)((x) >> PAGE_SHIFT))

/* Protection and type of a mapping, as user space asks for them. */
#ifndef PROT_READ
#define PROT_NONE	0x0
#define PROT_READ	0x1
#define PROT_WRITE	0x2
#define PROT_EXEC	0x4
#endif
#ifndef MAP_SHARED
#define MAP_SHARED	0x01
#define MAP_PRIVATE	0x02
#endif
#ifndef MAP_TYPE
#define MAP_TYPE	0x0f
#endif
#ifndef MAP_SHARED_VALIDATE
#define MAP_SHARED_VALIDATE	0x03
#endif
/* The flags every file takes, the kernel's legacy mask: MAP_SHARED,
 * MAP_PRIVATE, MAP_FIXED, MAP_ANONYMOUS, MAP_GROWSDOWN, MAP_DENYWRITE,
 * MAP_EXECUTABLE, MAP_LOCKED, MAP_NORESERVE, MAP_POPULATE, MAP_NONBLOCK,
 * MAP_STACK, MAP_HUGETLB, MAP_UNINITIALIZED (their values on x86 and ARM),
 * MAP_32BIT (x86 only; 0 elsewhere) and MAP_HUGE_2MB | MAP_HUGE_1GB (page
 * size codes 21 and 30 from bit 26). */
#if defined(__x86_64__) || defined(__i386__)
#define KSTUB_MAP_32BIT		0x40
#else
#define KSTUB_MAP_32BIT		0
#endif
#define KSTUB_MAP_HUGE_2MB	(21u << 26)
#define KSTUB_MAP_HUGE_1GB	(30u << 26)
#define KSTUB_LEGACY_MAP_MASK \
	(0x0407f933u | KSTUB_MAP_32BIT | KSTUB_MAP_HUGE_2MB | KSTUB_MAP_HUGE_1GB)

#define VM_READ		0x00000001ul
#define VM_WRITE	0x00000002ul
#define VM_EXEC		0x00000004ul
#define VM_SHARED	0x00000008ul
#define VM_MAYREAD	0x00000010ul
#define VM_MAYWRITE	0x00000020ul
#define VM_MAYEXEC	0x00000040ul
#define VM_MAYSHARE	0x00000080ul
#define VM_IO		0x00004000ul
#define VM_PFNMAP	0x00000400ul
#define VM_DONTEXPAND	0x00040000ul
#define VM_DONTDUMP	0x04000000ul

#define VM_FAULT_OOM	0x0001
#define VM_FAULT_SIGBUS	0x0002
#define VM_FAULT_NOPAGE	0x0100
#define VM_FAULT_ERROR	(VM_FAULT_OOM | VM_FAULT_SIGBUS)

struct vm_area_struct;

struct vm_fault {
	struct vm_area_struct *vma;
	unsigned int flags;
	pgoff_t pgoff;
	unsigned long address;
};

struct vm_operations_struct {
	void (*open)(struct vm_area_struct *vma);
	void (*close)(struct vm_area_struct *vma);
	/* asked before a split at addr (newer kernels; 4.14 splits unasked) */
	int (*may_split)(struct vm_area_struct *vma, unsigned long addr);
	int (*fault)(struct vm_fault *vmf);	/* 4.14: int, not vm_fault_t */
};

struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	unsigned long vm_pgoff;
	unsigned long vm_flags;
	pgprot_t vm_page_prot;
	const struct vm_operations_struct *vm_ops;
	void *vm_private_data;
	void *kstub_vma;	/* stand-in: the recorded mapping */
};

/* Private, and so copy-on-write once written: the kernel keeps no page
 * frames without a struct page (VM_PFNMAP) in such a mapping. */
static inline int is_cow_mapping(unsigned long flags)
{
	return (flags & (VM_SHARED | VM_MAYWRITE)) == VM_MAYWRITE;
}

/* Puts page frame pfn at addr of a recorded mapping (4.14's form). A
 * copy-on-write mapping with VM_PFNMAP is a kernel BUG, as in the kernel. */
int vm_insert_pfn(struct vm_area_struct *vma, unsigned long addr,
		  unsigned long pfn);

/* Kernel code reaches coherent memory through mappings of its own, as
 * through vmap; their page frames are those of the shared file. */
static inline int is_vmalloc_addr(const void *addr)
{
	return kstub_shm_offset_of(addr) >= 0;
}
unsigned long vmalloc_to_pfn(const void *addr);

struct address_space;
/* Takes away every user mapping of the space that overlaps the range
 * (length 0: to the end); later accesses through them fault. */
void unmap_mapping_range(struct address_space *mapping, loff_t holebegin,
			 loff_t holelen, int even_cows);
#endif
