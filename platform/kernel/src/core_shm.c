/*
 * Stand-in core: the one shared-memory file that holds every BAR and all
 * DMA-coherent memory, so that other processes can map the same objects by
 * their offset. Bus addresses are 32 bits:
 *   BAR windows        0xF0000000 + offset        (file offsets below 1 MiB)
 *   coherent memory    0x10000000 + offset
 *   streaming mappings 0xC0000000 + slot x 64 KiB (a table back to memory)
 *
 * The device (the simulated FPGA) sees the whole file through one mapping.
 * Kernel code gets a mapping of its own for every coherent allocation and
 * every ioremap; freeing or unmapping turns that range into an inaccessible
 * reservation that is never handed out again, so a use after free or after
 * iounmap faults instead of reading zeros or aliasing new memory.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kstub/kstub_core.h"

#define BAR_REGION		0x100000ull
#define BAR_PHYS_BASE		0xF0000000ull
#define COHERENT_BUS_BASE	((uint64_t)KSTUB_COHERENT_BUS_BASE)
#define STREAM_BUS_BASE		((uint64_t)KSTUB_STREAM_BUS_BASE)
#define STREAM_SLOT		0x10000ull
#define STREAM_SLOTS		4096u
#define SHM_SIZE_DEFAULT	0x40000000ull	/* 1 GiB, sparse */
#define SHM_SIZE_MAX		0xB0000000ull

struct chunk {
	uint64_t off;
	uint64_t len;
	uint8_t *kaddr;		/* the kernel's own mapping */
	struct chunk *next;	/* sorted by offset */
};

/* A kernel mapping of a BAR window, or the reservation left by a freed one. */
struct kmap {
	uint8_t *addr;		/* page aligned */
	uint64_t len;
	uint64_t off;		/* file offset of addr */
	struct kmap *next;
};

struct smap {
	void *p;
	size_t len;
	int used;
};

static pthread_mutex_t shm_lock = PTHREAD_MUTEX_INITIALIZER;
static struct {
	int fd;
	int keep;
	char name[128];
	uint8_t *base;
	uint64_t size;
	uint64_t bar_next;
	struct chunk *chunks;
	struct kmap *iomaps;	/* live ioremap mappings */
	struct kmap *dead;	/* inaccessible reservations */
	struct smap *smaps;
} shm = { .fd = -1 };

static void die(const char *what)
{
	fprintf(stderr, "kstub: %s\n", what);
	abort();
}

static uint64_t page_align(uint64_t n)
{
	return (n + KSTUB_PAGE_SIZE - 1) & ~(uint64_t)(KSTUB_PAGE_SIZE - 1);
}

static uint64_t env_size(void)
{
	const char *s = getenv("ZOQ_KSIM_SHM_SIZE");
	uint64_t n;

	if (!s || !*s)
		return SHM_SIZE_DEFAULT;
	n = strtoull(s, NULL, 0);
	if (n < 4 * BAR_REGION || n > SHM_SIZE_MAX)
		die("ZOQ_KSIM_SHM_SIZE out of range");
	return page_align(n);
}

/* Under shm_lock. */
static void shm_ensure(void)
{
	static unsigned int seq;
	const char *env = getenv("ZOQ_KSIM_SHM");

	if (shm.base)
		return;
	if (env && *env) {
		snprintf(shm.name, sizeof(shm.name), "/%s", env);
		shm.keep = 1;
	} else {
		snprintf(shm.name, sizeof(shm.name), "/zoq_ksim.%d.%u",
			 (int)getpid(), seq++);
		shm.keep = 0;
	}
	shm.size = env_size();
	shm.fd = shm_open(shm.name, O_RDWR | O_CREAT | O_TRUNC, 0600);
	if (shm.fd < 0)
		die("cannot create the shared-memory file");
	if (!shm.keep)
		shm_unlink(shm.name);
	if (ftruncate(shm.fd, (off_t)shm.size))
		die("cannot size the shared-memory file");
	shm.base = mmap(NULL, shm.size, PROT_READ | PROT_WRITE, MAP_SHARED,
			shm.fd, 0);
	if (shm.base == MAP_FAILED)
		die("cannot map the shared-memory file");
	shm.smaps = calloc(STREAM_SLOTS, sizeof(*shm.smaps));
	if (!shm.smaps)
		die("out of memory");
}

int kstub_shm_fd(void)
{
	pthread_mutex_lock(&shm_lock);
	shm_ensure();
	pthread_mutex_unlock(&shm_lock);
	return shm.fd;
}

const char *kstub_shm_name(void)
{
	kstub_shm_fd();
	return shm.name;
}

void *kstub_shm_base(void)
{
	kstub_shm_fd();
	return shm.base;
}

uint64_t kstub_shm_size(void)
{
	kstub_shm_fd();
	return shm.size;
}

/* Under shm_lock: the offset behind a kernel mapping, or -1. */
static int64_t kernel_offset_of(const uint8_t *p)
{
	struct chunk *c;
	struct kmap *k;

	for (c = shm.chunks; c; c = c->next)
		if (p >= c->kaddr && p < c->kaddr + c->len)
			return (int64_t)(c->off + (uint64_t)(p - c->kaddr));
	for (k = shm.iomaps; k; k = k->next)
		if (p >= k->addr && p < k->addr + k->len)
			return (int64_t)(k->off + (uint64_t)(p - k->addr));
	return -1;
}

int64_t kstub_shm_offset_of(const void *kaddr)
{
	const uint8_t *p = kaddr;
	int64_t off;

	pthread_mutex_lock(&shm_lock);
	if (!shm.base)
		off = -1;
	else if (p >= shm.base && p < shm.base + shm.size)
		off = p - shm.base;
	else
		off = kernel_offset_of(p);
	pthread_mutex_unlock(&shm_lock);
	return off;
}

/* Under shm_lock: a new mapping of [off, off + len) for kernel code. */
static uint8_t *kernel_map(uint64_t off, uint64_t len)
{
	void *p = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, shm.fd,
		       (off_t)off);

	return p == MAP_FAILED ? NULL : p;
}

/* Under shm_lock: the range stays reserved and faults on every access. */
static void kernel_unmap(uint8_t *addr, uint64_t len)
{
	struct kmap *k = malloc(sizeof(*k));

	if (!k ||
	    mmap(addr, len, PROT_NONE,
		 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
		 0) == MAP_FAILED)
		die("cannot retire a kernel mapping");
	k->addr = addr;
	k->len = len;
	k->off = 0;
	k->next = shm.dead;
	shm.dead = k;
}

void *kstub_ioremap(uint64_t phys, uint64_t len)
{
	int64_t off = kstub_phys_offset(phys, len);
	uint64_t start, span;
	struct kmap *k;
	uint8_t *p;

	if (off < 0 || len == 0)
		return NULL;
	start = (uint64_t)off & ~(uint64_t)(KSTUB_PAGE_SIZE - 1);
	span = page_align((uint64_t)off + len) - start;
	k = malloc(sizeof(*k));
	if (!k)
		return NULL;
	pthread_mutex_lock(&shm_lock);
	p = kernel_map(start, span);
	if (!p) {
		pthread_mutex_unlock(&shm_lock);
		free(k);
		return NULL;
	}
	k->addr = p;
	k->len = span;
	k->off = start;
	k->next = shm.iomaps;
	shm.iomaps = k;
	pthread_mutex_unlock(&shm_lock);
	return p + ((uint64_t)off - start);
}

void kstub_iounmap(const void *addr)
{
	const uint8_t *p = addr;
	struct kmap **pp, *k;

	pthread_mutex_lock(&shm_lock);
	for (pp = &shm.iomaps; *pp; pp = &(*pp)->next)
		if (p >= (*pp)->addr && p < (*pp)->addr + (*pp)->len)
			break;
	if (!*pp)
		die("iounmap of an address that is not mapped");
	k = *pp;
	*pp = k->next;
	kernel_unmap(k->addr, k->len);
	pthread_mutex_unlock(&shm_lock);
	free(k);
}

/* --- BAR windows --- */

uint64_t kstub_bar_reserve(uint32_t len, void **kaddr)
{
	uint64_t off;

	pthread_mutex_lock(&shm_lock);
	shm_ensure();
	off = shm.bar_next;
	if (off + page_align(len) > BAR_REGION)
		die("BAR region exhausted");
	shm.bar_next = off + page_align(len);
	pthread_mutex_unlock(&shm_lock);
	*kaddr = shm.base + off;
	return BAR_PHYS_BASE + off;
}

int64_t kstub_phys_offset(uint64_t phys, uint64_t len)
{
	if (phys < BAR_PHYS_BASE || phys + len > BAR_PHYS_BASE + shm.bar_next ||
	    !shm.base)
		return -1;
	return (int64_t)(phys - BAR_PHYS_BASE);
}

/* --- coherent memory: first fit over whole pages --- */

void *kstub_dma_alloc(size_t size, uint64_t *bus)
{
	uint64_t len = page_align(size ? size : 1), off = BAR_REGION;
	struct chunk **pp, *c;

	if (kstub_fault_hit(KSTUB_FAULT_DMA_ALLOC))
		return NULL;
	pthread_mutex_lock(&shm_lock);
	shm_ensure();
	for (pp = &shm.chunks; *pp; pp = &(*pp)->next) {
		if ((*pp)->off - off >= len)
			break;
		off = (*pp)->off + (*pp)->len;
	}
	if (off + len > shm.size) {
		pthread_mutex_unlock(&shm_lock);
		return NULL;
	}
	c = malloc(sizeof(*c));
	if (!c)
		die("out of memory");
	c->off = off;
	c->len = len;
	c->kaddr = kernel_map(off, len);
	if (!c->kaddr) {
		pthread_mutex_unlock(&shm_lock);
		free(c);
		return NULL;
	}
	c->next = *pp;
	*pp = c;
	pthread_mutex_unlock(&shm_lock);

	/* freed chunks were punched out; zero in case that did not work */
	memset(c->kaddr, 0, size);
	*bus = COHERENT_BUS_BASE + off;
	return c->kaddr;
}

void kstub_dma_free(void *kaddr, size_t size)
{
	struct chunk **pp, *c;

	pthread_mutex_lock(&shm_lock);
	for (pp = &shm.chunks; *pp; pp = &(*pp)->next)
		if ((*pp)->kaddr == kaddr)
			break;
	if (!*pp)
		die("dma_free_coherent of memory that is not allocated");
	c = *pp;
	if (page_align(size ? size : 1) != c->len)
		die("dma_free_coherent with a size other than allocated");
	*pp = c->next;
	kernel_unmap(c->kaddr, c->len);
	fallocate(shm.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
		  (off_t)c->off, (off_t)c->len);
	pthread_mutex_unlock(&shm_lock);
	free(c);
}

/* Under shm_lock: the chunk holding [off, off + len), or NULL. */
static struct chunk *chunk_of(uint64_t off, uint64_t len)
{
	struct chunk *c;

	for (c = shm.chunks; c; c = c->next)
		if (off >= c->off && off + len <= c->off + c->len)
			return c;
	return NULL;
}

/* --- streaming mappings --- */

uint64_t kstub_dma_map(void *p, size_t len)
{
	unsigned int i;

	if (!p || !len || len > STREAM_SLOT ||
	    kstub_fault_hit(KSTUB_FAULT_DMA_MAP))
		return KSTUB_DMA_ERROR;
	pthread_mutex_lock(&shm_lock);
	shm_ensure();
	for (i = 0; i < STREAM_SLOTS; i++) {
		if (!shm.smaps[i].used) {
			shm.smaps[i].used = 1;
			shm.smaps[i].p = p;
			shm.smaps[i].len = len;
			break;
		}
	}
	pthread_mutex_unlock(&shm_lock);
	return i < STREAM_SLOTS ? STREAM_BUS_BASE + i * STREAM_SLOT
				: KSTUB_DMA_ERROR;
}

void kstub_dma_unmap(uint64_t bus, size_t len)
{
	uint64_t slot = (bus - STREAM_BUS_BASE) / STREAM_SLOT;

	pthread_mutex_lock(&shm_lock);
	if (bus < STREAM_BUS_BASE || slot >= STREAM_SLOTS || !shm.smaps ||
	    !shm.smaps[slot].used || shm.smaps[slot].len != len)
		die("dma_unmap_single of an address that is not mapped");
	shm.smaps[slot].used = 0;
	pthread_mutex_unlock(&shm_lock);
}

void *kstub_bus_to_virt(uint32_t bus, size_t len)
{
	void *p = NULL;

	pthread_mutex_lock(&shm_lock);
	if (!shm.base) {
		/* nothing allocated yet */
	} else if (bus >= STREAM_BUS_BASE &&
		   bus < STREAM_BUS_BASE + STREAM_SLOTS * STREAM_SLOT) {
		uint64_t slot = (bus - STREAM_BUS_BASE) / STREAM_SLOT;
		uint64_t ofs = (bus - STREAM_BUS_BASE) % STREAM_SLOT;

		if (shm.smaps[slot].used && ofs + len <= shm.smaps[slot].len)
			p = (uint8_t *)shm.smaps[slot].p + ofs;
	} else if (bus >= COHERENT_BUS_BASE + BAR_REGION &&
		   bus < COHERENT_BUS_BASE + shm.size) {
		uint64_t off = bus - COHERENT_BUS_BASE;

		if (chunk_of(off, len))
			p = shm.base + off;
	}
	pthread_mutex_unlock(&shm_lock);
	return p;
}

/* --- mappings of the file for user space --- */

void kstub_shm_revoke(void *addr, size_t len)
{
	if (mmap(addr, len, PROT_NONE,
		 MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
		 0) == MAP_FAILED)
		die("cannot revoke a user mapping");
}

void *kstub_shm_reserve(size_t len)
{
	void *p = mmap(NULL, len, PROT_NONE,
		       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);

	return p == MAP_FAILED ? NULL : p;
}

int kstub_shm_map_at(void *addr, uint64_t offset, size_t len, int prot)
{
	uint64_t size = kstub_shm_size();

	if (offset > size || len > size - offset)
		return -1;
	return mmap(addr, len, prot, MAP_SHARED | MAP_FIXED,
		    kstub_shm_fd(), (off_t)offset) == MAP_FAILED ? -1 : 0;
}

uint64_t kstub_virt_to_phys(const void *kaddr)
{
	int64_t off = kstub_shm_offset_of(kaddr);

	if (off < 0)
		die("virt_to_phys of memory outside the shared file");
	return BAR_PHYS_BASE + (uint64_t)off;
}

int64_t kstub_pfn_offset(unsigned long pfn)
{
	uint64_t phys = (uint64_t)pfn * KSTUB_PAGE_SIZE;

	if (phys < BAR_PHYS_BASE || phys - BAR_PHYS_BASE >= kstub_shm_size())
		return -1;
	return (int64_t)(phys - BAR_PHYS_BASE);
}

void kstub_shm_unmap(void *addr, size_t len)
{
	if (addr)
		munmap(addr, len);
}

static void kmaps_free(struct kmap **list)
{
	struct kmap *k;

	while ((k = *list)) {
		*list = k->next;
		munmap(k->addr, k->len);
		free(k);
	}
}

void kstub_shm_reset(void)
{
	struct chunk *c;

	pthread_mutex_lock(&shm_lock);
	while ((c = shm.chunks)) {
		shm.chunks = c->next;
		munmap(c->kaddr, c->len);
		free(c);
	}
	kmaps_free(&shm.iomaps);
	kmaps_free(&shm.dead);
	free(shm.smaps);
	shm.smaps = NULL;
	if (shm.base)
		munmap(shm.base, shm.size);
	if (shm.fd >= 0)
		close(shm.fd);
	if (shm.keep)
		shm_unlink(shm.name);
	shm.base = NULL;
	shm.fd = -1;
	shm.bar_next = 0;
	shm.name[0] = '\0';
	pthread_mutex_unlock(&shm_lock);
}
