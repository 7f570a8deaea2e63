/*
 * Services of the stand-in's user-space core that its kernel headers and
 * kernel-side files call. Plain C types only: the core is built against the
 * C library, the kernel side against the stand-in headers.
 */
#ifndef KSTUB_CORE_H
#define KSTUB_CORE_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "kstub.h"

#define KSTUB_PAGE_SIZE		4096u
#define KSTUB_DMA_ERROR		(~(uint64_t)0)

/* Opaque room for a pthread mutex. */
struct kstub_mutex {
	_Alignas(16) unsigned char opaque[64];
};

void *kstub_malloc(size_t n);
void *kstub_zalloc(size_t n);
void kstub_free(void *p);

/* A non-recursive lock aborts on recursion and on a foreign unlock. */
void kstub_mutex_init(struct kstub_mutex *m, int recursive);
void kstub_mutex_destroy(struct kstub_mutex *m);
void kstub_mutex_lock(struct kstub_mutex *m);
void kstub_mutex_unlock(struct kstub_mutex *m);

/*
 * Atomic context of the calling thread: interrupt handlers, soft
 * interrupts, held spin locks and disabled bottom halves each add one
 * level. A sleeping call made at any level aborts with the kernel's
 * "sleeping function called from invalid context" report.
 */
void kstub_atomic_enter(const char *what);
void kstub_atomic_exit(void);
int kstub_in_atomic(void);
void kstub_might_sleep(const char *call, const char *file, int line);
#define KSTUB_MIGHT_SLEEP(call)	kstub_might_sleep(call, __FILE__, __LINE__)

/* The network configuration lock, with its holder known per thread. */
void kstub_rtnl_lock(void);
void kstub_rtnl_unlock(void);
int kstub_rtnl_held(void);
void kstub_rtnl_assert(const char *call);

/* A thread that runs soft-interrupt work whenever it is kicked. */
int kstub_softirqd_start_with(int (*run)(void));
void kstub_softirqd_kick(void);

/* All wait queues share one lock and one condition: wake-ups broadcast. */
void kstub_wait_lock(void);
void kstub_wait_unlock(void);
/* Sleeps under the wait lock; 1 when a signal ended the sleep. */
int kstub_wait_sleep(int interruptible);
void kstub_wait_wake_all(void);

void kstub_msleep(unsigned int ms);
void kstub_udelay(unsigned long us);

void kstub_vlog(const char *fmt, va_list ap);
void kstub_panic_message(const char *msg) __attribute__((noreturn));
/* A check the kernel makes with BUG_ON failed in the named call: the
 * kernel's report, then abort. */
void kstub_bug(const char *call, const char *what) __attribute__((noreturn));

unsigned long kstub_copy_to_user(void *to, const void *from, unsigned long n);
unsigned long kstub_copy_from_user(void *to, const void *from, unsigned long n);
int kstub_user_range_ok(const void *p, unsigned long n);

int kstub_fault_hit(enum kstub_fault f);

/* BAR windows and DMA memory in the shared file. */
uint64_t kstub_bar_reserve(uint32_t len, void **kaddr);
int64_t kstub_phys_offset(uint64_t phys, uint64_t len);
/* A kernel mapping of a BAR window; unmapping leaves it inaccessible. */
void *kstub_ioremap(uint64_t phys, uint64_t len);
void kstub_iounmap(const void *addr);
void *kstub_dma_alloc(size_t size, uint64_t *bus);
void kstub_dma_free(void *kaddr, size_t size);
uint64_t kstub_dma_map(void *p, size_t len);
void kstub_dma_unmap(uint64_t bus, size_t len);
void kstub_shm_unmap(void *addr, size_t len);
/* The range stays reserved, but every access faults. */
void kstub_shm_revoke(void *addr, size_t len);
/* User mappings made page by page: a range that faults on every access,
 * then pages of the file put into it with the protection (PROT_*) of the
 * mapping. */
void *kstub_shm_reserve(size_t len);
int kstub_shm_map_at(void *addr, uint64_t offset, size_t len, int prot);
/* Physical addresses: BAR windows and coherent memory alike are
 * 0xF0000000 + their offset in the file. */
uint64_t kstub_virt_to_phys(const void *kaddr);
int64_t kstub_pfn_offset(unsigned long pfn);
void kstub_shm_reset(void);

#endif /* KSTUB_CORE_H */
