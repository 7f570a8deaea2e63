/*
 * Stand-in: wait queues block the calling thread. All queues share one
 * lock and condition; a wake-up wakes every sleeper, which re-checks its
 * condition. A signal (kstub_task_signal) ends an interruptible wait.
 */
#ifndef _KSTUB_LINUX_WAIT_H
#define _KSTUB_LINUX_WAIT_H
#include <linux/errno.h>
#include <linux/types.h>
#include <kstub/kstub_core.h>

typedef struct wait_queue_head {
	const char *name;	/* the lock-class name the kernel would use */
} wait_queue_head_t;

#define init_waitqueue_head(wq)	do { (wq)->name = #wq; } while (0)
#define wake_up(wq)			((void)(wq), kstub_wait_wake_all())
#define wake_up_interruptible(wq)	((void)(wq), kstub_wait_wake_all())
#define wake_up_all(wq)			((void)(wq), kstub_wait_wake_all())

#define __kstub_wait_event(wq, condition, intr) ({			\
	int __ret = 0;							\
	(void)(wq);							\
	KSTUB_MIGHT_SLEEP("wait_event");				\
	kstub_wait_lock();						\
	while (!(condition)) {						\
		if (kstub_wait_sleep(intr)) {				\
			__ret = -ERESTARTSYS;				\
			break;						\
		}							\
	}								\
	kstub_wait_unlock();						\
	__ret;								\
})
#define wait_event_interruptible(wq, condition) \
	__kstub_wait_event(wq, condition, 1)
#define wait_event(wq, condition) \
	((void)__kstub_wait_event(wq, condition, 0))
#endif
