/* Stand-in: string helpers; the C library's plus strscpy. */
#ifndef _KSTUB_LINUX_STRING_H
#define _KSTUB_LINUX_STRING_H
#include <linux/types.h>
#include <string.h>
ssize_t strscpy(char *dst, const char *src, size_t count);
#endif
