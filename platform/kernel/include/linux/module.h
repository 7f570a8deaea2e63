/*
 * Stand-in: module entry points become init_module/cleanup_module, which
 * the program that links the driver calls.
 */
#ifndef _KSTUB_LINUX_MODULE_H
#define _KSTUB_LINUX_MODULE_H
#include <linux/init.h>
#include <linux/types.h>

/* Turns a driver's module macros into ordinary C, so that the driver links into a program which
   calls its entry points as functions. The information macros leave nothing behind in the program. */
struct module;
#define THIS_MODULE ((struct module *)0)

/* Expands to a bare struct declaration, which may be repeated and gives the semicolon after the
   macro something to end. */
#define MODULE_LICENSE(x)		struct kstub_module_info
#define MODULE_DESCRIPTION(x)		struct kstub_module_info
#define MODULE_AUTHOR(x)		struct kstub_module_info
#define MODULE_VERSION(x)		struct kstub_module_info
#define MODULE_DEVICE_TABLE(type, name)	struct kstub_module_info

int init_module(void);
void cleanup_module(void);
/* Defines a global function, so two drivers that both use this macro cannot be linked into one
   program. */
#define module_init(fn)	int init_module(void) { return fn(); } struct kstub_module_info
#define module_exit(fn)	void cleanup_module(void) { fn(); } struct kstub_module_info
#endif
