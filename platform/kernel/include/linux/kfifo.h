/*
 * Stand-in: fixed-size lock-free FIFO for one producer and one consumer.
 * The size must be a power of two; the counters run freely.
 */
#ifndef _KSTUB_LINUX_KFIFO_H
#define _KSTUB_LINUX_KFIFO_H
#include <linux/errno.h>
#include <linux/types.h>
#include <linux/uaccess.h>

#define DECLARE_KFIFO(fifo, type, size)					\
	struct {							\
		unsigned int in;					\
		unsigned int out;					\
		type buf[size];						\
	} fifo

#define INIT_KFIFO(fifo)	((fifo).in = (fifo).out = 0)
#define kfifo_size(f)		(sizeof((f)->buf) / sizeof((f)->buf[0]))
#define kfifo_len(f)							\
	(__atomic_load_n(&(f)->in, __ATOMIC_ACQUIRE) -			\
	 __atomic_load_n(&(f)->out, __ATOMIC_ACQUIRE))
#define kfifo_is_empty(f)	(kfifo_len(f) == 0)
#define kfifo_is_full(f)	(kfifo_len(f) >= kfifo_size(f))

/* Producer: the element is stored before the in-counter moves. */
#define kfifo_put(f, val) ({						\
	typeof(f) __f = (f);						\
	unsigned int __in = __atomic_load_n(&__f->in, __ATOMIC_RELAXED); \
	int __ok = !kfifo_is_full(__f);					\
	if (__ok) {							\
		__f->buf[__in % kfifo_size(__f)] = (val);		\
		__atomic_store_n(&__f->in, __in + 1, __ATOMIC_RELEASE);	\
	}								\
	__ok;								\
})

/* Consumer: copies up to len bytes; *copied says how many. */
#define kfifo_to_user(f, to, len, copied) ({				\
	typeof(f) __f = (f);						\
	unsigned int __out = __atomic_load_n(&__f->out, __ATOMIC_RELAXED); \
	size_t __esz = sizeof(__f->buf[0]);				\
	unsigned int __n = kfifo_len(__f), __i, __c = 0;		\
	int __ret = 0;							\
	if (__n > (len) / __esz)					\
		__n = (len) / __esz;					\
	for (__i = 0; __i < __n; __i++) {				\
		if (copy_to_user((char __user *)(to) + __i * __esz,	\
				 &__f->buf[(__out + __i) % kfifo_size(__f)], \
				 __esz)) {				\
			__ret = -EFAULT;				\
			break;						\
		}							\
		__c++;							\
	}								\
	__atomic_store_n(&__f->out, __out + __c, __ATOMIC_RELEASE);	\
	*(copied) = __c * __esz;					\
	__ret;								\
})
#endif
