/*
 * Stored settings files of the manager.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ips_log.h"
#include "stored_file.h"

/* Writes, re-reads and removes small settings files whose length the caller fixes. A re-read takes
   the file size as its test of validity and deletes a file that does not match; otherwise readUpTo
   fills the caller's buffer and the result says how far it got. No state is kept between calls. */
#define FILE_MODE 0644

int storedFileWrite(const char *path, const void *data, size_t len,
		    const StoredFileNames *names)
{
	ssize_t n;
	int fd;

	fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, FILE_MODE);
	if (fd < 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "failure to open %s file %s: %s",
			    names->store, path, strerror(errno));
		return 1;
	}
	/* Only a write interrupted before it moved any data is repeated. A partial count ends the loop
	   and is reported below as a short write. */
	do
		n = write(fd, data, len);
	while (n < 0 && errno == EINTR);
	if (n != (ssize_t)len) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "short write to %s! %s", path,
			    n < 0 ? strerror(errno) : "");
		close(fd);
		return 1;
	}
	if (close(fd) != 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "close() failure on %s! %s", path,
			    strerror(errno));
		return 1;
	}
	return 0;
}

void storedFileRemove(const char *path)
{
	/* A file that is already gone counts as removed, so ENOENT is not logged. */
	if (unlink(path) != 0 && errno != ENOENT)
		ipsLogPrint(IPS_LOG_ERROR, __func__, "unlink(%s): %s", path,
			    strerror(errno));
}

/* Reads up to len bytes; the count read, or -1 (errno set). */
static ssize_t readUpTo(int fd, unsigned char *buf, size_t len)
{
	size_t got = 0;
	ssize_t n;

	/* read may deliver less than asked, so it is repeated until len bytes or the end of the file.
	   With len 12 and reads of 8 and 4 bytes, got goes from 0 to 8 to 12. */
	while (got < len) {
		n = read(fd, buf + got, len - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		got += (size_t)n;
	}
	return (ssize_t)got;
}

StoredFileResult storedFileReread(const char *path, void *buf, size_t len,
				  const StoredFileNames *names)
{
	StoredFileResult res = STORED_FILE_READ;
	struct stat st;
	ssize_t n;
	int fd;

	if (stat(path, &st) != 0) {
		if (errno == ENOENT)
			return STORED_FILE_ABSENT;
		ipsLogPrint(IPS_LOG_ERROR, __func__, "stat(%s) error: %s!", path,
			    strerror(errno));
		return STORED_FILE_ERROR;
	}
	if (st.st_size != (off_t)len) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "%s file size unexpected! size: %d expected %d ..deleting",
			    names->check, (int)st.st_size, (int)len);
		storedFileRemove(path);
		return STORED_FILE_REMOVED;
	}
	fd = open(path, O_RDONLY);
	if (fd < 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "could not open %s file: %s",
			    names->reread, strerror(errno));
		return STORED_FILE_INCOMPLETE;
	}
	n = readUpTo(fd, buf, len);
	if (n < 0) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "error reading %s file: %s",
			    names->reread, strerror(errno));
		res = STORED_FILE_INCOMPLETE;
	} else if ((size_t)n < len) {
		/* The size matched at stat, so the file must have become shorter since then. */
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "short read while reading %s file!", names->reread);
		res = STORED_FILE_INCOMPLETE;
	}
	close(fd);
	return res;
}
