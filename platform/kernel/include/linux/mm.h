/*
 * Stand-in: user mappings. The driver's mmap operation sets up the vma; its
 * fault handler puts each page in (vm_insert_pfn) once the mapping is
 * recorded in the file's address space.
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

/* Puts page frame pfn at addr of a recorded mapping (4.14's form). */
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
