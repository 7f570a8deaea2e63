/*
 * A preload library for tests: opening the file ZOQ_FAIL_OPEN for writing
 * fails with EACCES, as a write a container forbids; every other open goes
 * on as usual.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static int refused(const char *path, int flags)
{
	const char *fail = getenv("ZOQ_FAIL_OPEN");

	/* The path must match the variable's text exactly, and an unset variable refuses nothing.
	   O_RDONLY is 0 and cannot be tested as a bit, so the access mode is masked out first:
	   O_WRONLY | O_CREAT is refused, O_RDONLY | O_CREAT is not. */
	return fail && path && !strcmp(path, fail) && (flags & O_ACCMODE) != O_RDONLY;
}

/* Defines a function that takes the place of the C library's one of the same name, because a
   preloaded library is searched first. RTLD_NEXT finds the definition after this one; a plain
   lookup could return the wrapper itself and recurse. The mode is read only when the flags call
   for it, as callers otherwise pass none. */
#define OPEN(name)                                                                          \
	int name(const char *path, int flags, ...)                                          \
	{                                                                                   \
		static int (*real)(const char *, int, ...);                                 \
		mode_t mode = 0;                                                            \
		va_list ap;                                                                 \
                                                                                            \
		if (flags & (O_CREAT | O_TMPFILE)) {                                        \
			va_start(ap, flags);                                                \
			mode = va_arg(ap, mode_t);                                          \
			va_end(ap);                                                         \
		}                                                                           \
		if (refused(path, flags)) {                                                 \
			errno = EACCES;                                                     \
			return -1;                                                          \
		}                                                                           \
		if (!real)                                                                  \
			real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, #name);    \
		return real(path, flags, mode);                                             \
	}

/* Programs built for large files may call open64 instead of open, so both names are wrapped. */
OPEN(open)
OPEN(open64)
