/* Stand-in: single accesses; in user space they are acquire/release atomics. */
#ifndef _KSTUB_LINUX_COMPILER_H
#define _KSTUB_LINUX_COMPILER_H
/* Branch hints, a compiler-only barrier and ordered single accesses. The double negation turns any
   true value into 1, so likely(4) still matches the expected 1. */
#define likely(x)	__builtin_expect(!!(x), 1)
#define unlikely(x)	__builtin_expect(!!(x), 0)
#define barrier()	__asm__ __volatile__("" : : : "memory")
/* The address of x is taken, so it must be an lvalue; this acquire load pairs with the release
   store of WRITE_ONCE. */
#define READ_ONCE(x)	__atomic_load_n(&(x), __ATOMIC_ACQUIRE)
#define WRITE_ONCE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELEASE)
#ifndef __always_unused
#define __always_unused	__attribute__((unused))
#endif
#ifndef __maybe_unused
#define __maybe_unused	__attribute__((unused))
#endif
#endif
