/*
 * Prints messages to standard error, flushing at once; failures are also kept, cut to 255
 * characters, and return 1.
 */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "drv_log.h"

void log_stderr(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fflush(stderr);
}

int log_fail(struct drv_why *why, const char *fmt, ...)
{
	va_list ap;
	size_t len;

	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fflush(stderr);
	if (why) {
		/* The first vfprintf used up ap, so the second pass needs a new va_start. */
		va_start(ap, fmt);
		vsnprintf(why->text, sizeof(why->text), fmt, ap);
		va_end(ap);
		len = strlen(why->text);
		if (len && why->text[len - 1] == '\n')
			why->text[len - 1] = '\0';
	}
	return 1;
}
