/*
 * The manager's stored settings files: small binary files under /tmp that a
 * restarted manager reads back. Both files share the store and re-read
 * steps; only their names in the messages differ.
 */
#ifndef STORED_FILE_H
#define STORED_FILE_H

#include <stddef.h>

/* How a file is named in the messages. */
typedef struct StoredFileNames {
	const char *store;	/* "image acq config", "camera model config" */
	const char *check;	/* "image acquisition config", "camera model config" */
	const char *reread;	/* "IACfg", "Cam Model" */
} StoredFileNames;

typedef enum StoredFileResult {
	STORED_FILE_ABSENT,	/* no file: nothing stored */
	STORED_FILE_READ,	/* len bytes read */
	STORED_FILE_INCOMPLETE,	/* open or read failed; what was read stays */
	STORED_FILE_REMOVED,	/* wrong size: removed */
	STORED_FILE_ERROR,	/* the file could not be examined */
} StoredFileResult;

/* Writes len bytes as the whole file (mode 0644); 0, or 1 logged. */
int storedFileWrite(const char *path, const void *data, size_t len,
		    const StoredFileNames *names);

/* Reads a file that must hold exactly len bytes into buf. */
StoredFileResult storedFileReread(const char *path, void *buf, size_t len,
				  const StoredFileNames *names);

/* Removes a file whose content was refused; logged. */
void storedFileRemove(const char *path);

#endif /* STORED_FILE_H */
