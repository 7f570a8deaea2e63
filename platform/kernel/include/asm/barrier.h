/* Stand-in: memory barriers as full fences. */
#ifndef _KSTUB_ASM_BARRIER_H
#define _KSTUB_ASM_BARRIER_H
/* Maps the kernel's barrier names onto compiler fence builtins: the read forms are acquire fences,
   the write forms release fences, and mb is sequentially consistent. */
#define mb()		__atomic_thread_fence(__ATOMIC_SEQ_CST)
#define rmb()		__atomic_thread_fence(__ATOMIC_ACQUIRE)
#define wmb()		__atomic_thread_fence(__ATOMIC_RELEASE)
#define smp_mb()	mb()
#define smp_rmb()	rmb()
#define smp_wmb()	wmb()
#define dma_rmb()	rmb()
#define dma_wmb()	wmb()
#endif
