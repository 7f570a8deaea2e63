/* Stand-in: error values carried in pointers. */
#ifndef _KSTUB_LINUX_ERR_H
#define _KSTUB_LINUX_ERR_H
#include <linux/types.h>
/* Carries error numbers in the top 4095 pointer values, so one return value holds either an object
   or an error: ERR_PTR(-12) lies above the limit of -4095 and IS_ERR reports it. */
#define MAX_ERRNO	4095
#define IS_ERR_VALUE(x)	((unsigned long)(void *)(x) >= (unsigned long)-MAX_ERRNO)
static inline void *ERR_PTR(long error) { return (void *)error; }
static inline long PTR_ERR(const void *ptr) { return (long)ptr; }
static inline bool IS_ERR(const void *ptr) { return IS_ERR_VALUE(ptr); }
/* Needed where null also means failure: IS_ERR is false for null, and PTR_ERR of null is 0, which
   reads as success. */
static inline bool IS_ERR_OR_NULL(const void *ptr) { return !ptr || IS_ERR_VALUE(ptr); }
#endif
