/* Stand-in: process context. */
#ifndef _KSTUB_LINUX_SCHED_H
#define _KSTUB_LINUX_SCHED_H
#include <linux/types.h>
#include <linux/wait.h>
#include <kstub/kstub_core.h>
/* Names the two sleeping task states, with and without signal wake-up. */
#define TASK_INTERRUPTIBLE	1
#define TASK_UNINTERRUPTIBLE	2
#endif
