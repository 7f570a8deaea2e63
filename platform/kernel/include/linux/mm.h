/*
 * Stand-in: user mappings. The driver's mmap operation names what to map;
 * the stand-in then maps that part of the shared file.
 */
#ifndef _KSTUB_LINUX_MM_H
#define _KSTUB_LINUX_MM_H
#include <linux/types.h>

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

struct vm_area_struct {
	unsigned long vm_start;
	unsigned long vm_end;
	unsigned long vm_pgoff;
	unsigned long vm_flags;
	pgprot_t vm_page_prot;
	/* stand-in: what the mmap operation chose */
	long long kstub_shm_offset;
	int kstub_mapped;
};

int vm_iomap_memory(struct vm_area_struct *vma, phys_addr_t start,
		    unsigned long len);

struct address_space;
/* Takes away every user mapping of the space that overlaps the range
 * (length 0: to the end); later accesses through them fault. */
void unmap_mapping_range(struct address_space *mapping, loff_t holebegin,
			 loff_t holelen, int even_cows);
#endif
