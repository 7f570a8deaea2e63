/* Stand-in: the kernel's everyday helpers. */
#ifndef _KSTUB_LINUX_KERNEL_H
#define _KSTUB_LINUX_KERNEL_H
#include <stdarg.h>
#include <linux/types.h>
#include <linux/compiler.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/printk.h>
#include <linux/string.h>
#include <kstub/kstub_core.h>

/* Macros for array lengths, bounds, enclosing structures, splitting and rounding numbers, and
   checks at compile time or run time, with the text formatting calls beside them. The bounds
   macros copy their arguments into locals, so each argument is evaluated once. */
#define ARRAY_SIZE(a)	(sizeof(a) / sizeof((a)[0]))
#define min(a, b)	({ typeof(a) _a = (a); typeof(b) _b = (b); _a < _b ? _a : _b; })
#define max(a, b)	({ typeof(a) _a = (a); typeof(b) _b = (b); _a > _b ? _a : _b; })
/* Both values are converted to t before the comparison, so t decides signedness: min_t(u32, -1, 5)
   is 5. */
#define min_t(t, a, b)	({ t _a = (a); t _b = (b); _a < _b ? _a : _b; })
#define max_t(t, a, b)	({ t _a = (a); t _b = (b); _a > _b ? _a : _b; })
/* Raises v to lo first and caps it at hi last, so 12 in 0..10 gives 10, and hi wins if the bounds
   cross. */
#define clamp_t(t, v, lo, hi)	min_t(t, max_t(t, v, lo), hi)
/* p must point at that very member: with the member at offset 16, 0x1010 leads back to 0x1000. */
#define container_of(p, type, member) \
	((type *)((char *)(p) - offsetof(type, member)))
#define lower_32_bits(n)	((u32)((n) & 0xffffffff))
#define upper_32_bits(n)	((u32)(((u64)(n)) >> 32))
/* Adding d - 1 first makes a remainder count as one more: 10 by 4 is 13 / 4 = 3. The sum must fit
   the type. */
#define DIV_ROUND_UP(n, d)	(((n) + (d) - 1) / (d))
#define BUILD_BUG_ON(c)		_Static_assert(!(c), #c)
#define might_sleep()		KSTUB_MIGHT_SLEEP("might_sleep")
/* Yields the condition as 0 or 1, so it can stand inside an if; execution goes on after the
   warning. */
#define WARN_ON(c)		({ int _c = !!(c); if (_c) printk(KERN_WARNING "WARNING: %s:%d\n", __FILE__, __LINE__); _c; })

int snprintf(char *buf, size_t size, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);

void panic(const char *fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));
#endif
