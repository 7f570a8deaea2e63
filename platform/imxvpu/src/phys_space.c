/*
 * Physical address space of the simulated VPU: ranges of 32-bit physical
 * addresses that stand for memory of this process, looked up when the
 * encoder reads a frame by its physical address.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>

#include "imxvpu_internal.h"

/* Keeps a fixed table of address ranges and turns a physical address into a pointer. Callers add a
   range at an address of their choice or let imxVpuPhysReserve pick one; both end in insertLocked,
   which keeps registered ranges from overlapping. The table and the resolver share one lock, which
   overlaps and insertLocked expect to be held already. */
#define PHYS_RANGES_MAX	1024
#define PHYS_PAGE	4096u

typedef struct PhysRange {
	uint64_t phys;	/* first address */
	uint64_t len;	/* 0: slot free */
	uint8_t *virt;
} PhysRange;

static struct {
	pthread_mutex_t lock;
	PhysRange range[PHYS_RANGES_MAX];
	ImxVpuSimPhysResolver resolver;
	void *resolverCtx;
} space = { .lock = PTHREAD_MUTEX_INITIALIZER };

static int overlaps(uint64_t phys, uint64_t len)
{
	int i;

	for (i = 0; i < PHYS_RANGES_MAX; i++) {
		const PhysRange *r = &space.range[i];

		if (r->len && phys < r->phys + r->len && r->phys < phys + len)
			return 1;
	}
	return 0;
}

static int insertLocked(uint64_t phys, uint64_t len, void *virt)
{
	int i;

	if (len == 0 || phys + len > (uint64_t)UINT32_MAX + 1 ||
	    overlaps(phys, len))
		return -1;
	for (i = 0; i < PHYS_RANGES_MAX; i++) {
		if (!space.range[i].len) {
			space.range[i] = (PhysRange){ phys, len, virt };
			return 0;
		}
	}
	return -1;
}

int imx_vpu_sim_phys_register(imx_vpu_phys_addr_t phys, size_t len, void *virt)
{
	int rc;

	pthread_mutex_lock(&space.lock);
	rc = insertLocked(phys, len, virt);
	pthread_mutex_unlock(&space.lock);
	return rc;
}

int imx_vpu_sim_phys_unregister(imx_vpu_phys_addr_t phys)
{
	int i, rc = -1;

	pthread_mutex_lock(&space.lock);
	for (i = 0; i < PHYS_RANGES_MAX; i++) {
		/* Ranges never overlap, so at most one starts at phys; setting len to 0 is enough to free
		   the slot. */
		if (space.range[i].len && space.range[i].phys == phys) {
			space.range[i].len = 0;
			rc = 0;
			break;
		}
	}
	pthread_mutex_unlock(&space.lock);
	return rc;
}

void imx_vpu_sim_set_phys_resolver(ImxVpuSimPhysResolver resolver, void *context)
{
	pthread_mutex_lock(&space.lock);
	space.resolver = resolver;
	space.resolverCtx = context;
	pthread_mutex_unlock(&space.lock);
}

imx_vpu_phys_addr_t imxVpuPhysReserve(size_t len, void *virt)
{
	uint64_t need = ((uint64_t)len + PHYS_PAGE - 1) / PHYS_PAGE * PHYS_PAGE;
	uint64_t at = IMX_VPU_SIM_DMA_PHYS_BASE;
	imx_vpu_phys_addr_t found = 0;
	int i, moved;

	if (need == 0)
		need = PHYS_PAGE;
	pthread_mutex_lock(&space.lock);
	/* first fit: step past every range that overlaps the candidate */
	do {
		moved = 0;
		for (i = 0; i < PHYS_RANGES_MAX; i++) {
			const PhysRange *r = &space.range[i];

			/* Slots are in no address order, so a move can run into a range already passed and the
			   scan repeats. With 5000 bytes taken at 0xE0000000, the candidate moves from there to
			   0xE0002000. */
			if (r->len && at < r->phys + r->len && r->phys < at + need) {
				at = (r->phys + r->len + PHYS_PAGE - 1) /
				     PHYS_PAGE * PHYS_PAGE;
				moved = 1;
			}
		}
	} while (moved && at + need <= IMX_VPU_SIM_DMA_PHYS_END);
	/* A full table leaves found at 0, which cannot be a real result because the window starts far
	   above it. */
	if (at + need <= IMX_VPU_SIM_DMA_PHYS_END &&
	    insertLocked(at, len ? len : 1, virt) == 0)
		found = (imx_vpu_phys_addr_t)at;
	pthread_mutex_unlock(&space.lock);
	return found;
}

/* The simulator's exported resolver, looked up until it is found. */
static ImxVpuSimBusToVirt exportedResolver(void)
{
	static ImxVpuSimBusToVirt fn;
	ImxVpuSimBusToVirt f = __atomic_load_n(&fn, __ATOMIC_ACQUIRE);

	/* A miss is not remembered, so a library loaded later is still found; a hit is kept for later
	   calls. */
	if (!f) {
		*(void **)&f = dlsym(RTLD_DEFAULT, IMX_VPU_SIM_BUS_TO_VIRT_SYMBOL);
		if (f)
			__atomic_store_n(&fn, f, __ATOMIC_RELEASE);
	}
	return f;
}

void *imx_vpu_sim_phys_to_virt(imx_vpu_phys_addr_t phys, size_t len)
{
	ImxVpuSimPhysResolver resolver;
	ImxVpuSimBusToVirt exported;
	void *ctx, *virt = NULL;
	uint64_t end = (uint64_t)phys + len;
	int i;

	if (len == 0 || end > (uint64_t)UINT32_MAX + 1)
		return NULL;
	pthread_mutex_lock(&space.lock);
	for (i = 0; i < PHYS_RANGES_MAX; i++) {
		const PhysRange *r = &space.range[i];

		/* One range must cover the whole request. With 0x2000 bytes at 0x1000, asking for 0x1800
		   bytes at 0x1800 ends at 0x3000 and gives virt + 0x800; one byte more does not match. */
		if (r->len && phys >= r->phys && end <= r->phys + r->len) {
			virt = r->virt + (phys - r->phys);
			break;
		}
	}
	resolver = space.resolver;
	ctx = space.resolverCtx;
	pthread_mutex_unlock(&space.lock);
	/* The lock is released before the resolver runs, so the resolver may itself call functions
	   that take it. */
	if (virt)
		return virt;
	if (resolver)
		return resolver(ctx, phys, len);
	exported = exportedResolver();
	return exported ? exported(phys, len) : NULL;
}
