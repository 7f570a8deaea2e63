/*
 * Messages of the driver extension: everything goes to standard error; a
 * failure text is also kept for the interpreter's result.
 */
#ifndef DRV_LOG_H
#define DRV_LOG_H

#include <stddef.h>

/* Text of the latest failure, without its trailing newline. */
struct drv_why {
	char text[256];
};

/* Prints a formatted message on standard error. */
void log_stderr(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Prints the message like log_stderr and keeps it in why (may be NULL);
 * returns 1, the failure of every step. */
int log_fail(struct drv_why *why, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

#endif /* DRV_LOG_H */
