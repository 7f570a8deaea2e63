/*
 * Stand-in core: kernel log to standard error, panic routed to a hook, and
 * the kernel's small string helpers.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include "kstub/kstub_core.h"

/* Writes kernel log text to standard error and ends the process on a panic or BUG. printk passes
   its arguments to kstub_vlog, which strips the level, while panic formats its text first and
   leaves the rest to kstub_panic_message. The panic hook is one static pointer, read and written
   without a lock. */
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void panic(const char *fmt, ...) __attribute__((noreturn, format(printf, 1, 2)));
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize,
		       int groupsize, char *linebuf, size_t linebuflen,
		       bool ascii);
ssize_t strscpy(char *dst, const char *src, size_t count);

static void (*panic_hook)(const char *msg);

void kstub_set_panic_hook(void (*hook)(const char *msg))
{
	panic_hook = hook;
}

void kstub_vlog(const char *fmt, va_list ap)
{
	char buf[1024];
	const char *p = buf;

	/* Longer messages are cut to 1023 characters. */
	vsnprintf(buf, sizeof(buf), fmt, ap);
	/* The test of p[1] keeps a lone start byte from moving p past the terminator. */
	if (p[0] == '\001' && p[1])
		p += 2;		/* the log level */
	fputs(p, stderr);
	fflush(stderr);
}

int printk(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	kstub_vlog(fmt, ap);
	va_end(ap);
	return 0;
}

void kstub_panic_message(const char *msg)
{
	fprintf(stderr, "Kernel panic - not syncing: %s\n", msg);
	fflush(stderr);
	/* A hook that returns still runs into abort, which keeps the noreturn promise of panic. */
	if (panic_hook)
		panic_hook(msg);
	abort();
}

void kstub_bug(const char *call, const char *what)
{
	fprintf(stderr, "kernel BUG in %s(): %s\n", call, what);
	fflush(stderr);
	abort();
}

void panic(const char *fmt, ...)
{
	char buf[256];
	va_list ap;

	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	kstub_panic_message(buf);
}

/* Hex bytes, then (with ascii) the printable characters of the row. */
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize,
		       int groupsize, char *linebuf, size_t linebuflen,
		       bool ascii)
{
	const unsigned char *p = buf;
	size_t i, n = 0;

	(void)groupsize;
	if (!linebuflen)
		return 0;
	linebuf[0] = '\0';
	if (len > (size_t)rowsize)
		len = (size_t)rowsize;
	/* Each byte adds three characters. With linebuflen 10 the loop writes two bytes and stops at n
	   = 6, since 6 + 4 is not below 10. */
	for (i = 0; i < len && n + 4 < linebuflen; i++)
		n += (size_t)snprintf(linebuf + n, linebuflen - n, "%02x ",
				      p[i]);
	if (ascii) {
		/* Pads a short row so that the text column starts at the same place, 49 for a rowsize of
		   16. */
		while (n < (size_t)rowsize * 3 + 1 && n + 1 < linebuflen)
			linebuf[n++] = ' ';
		for (i = 0; i < len && n + 1 < linebuflen; i++)
			linebuf[n++] = isprint(p[i]) ? (char)p[i] : '.';
		linebuf[n] = '\0';
	}
	return (int)n;
}

ssize_t strscpy(char *dst, const char *src, size_t count)
{
	size_t len;

	if (count == 0)
		return -7;	/* -E2BIG */
	len = strnlen(src, count);
	/* No terminator within count bytes: with count 4, "abcd" is stored as "abc" and returns -7,
	   while "abc" fits and returns 3. */
	if (len == count) {
		memcpy(dst, src, count - 1);
		dst[count - 1] = '\0';
		return -7;
	}
	memcpy(dst, src, len + 1);
	return (ssize_t)len;
}
