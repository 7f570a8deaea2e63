/*
 * Keeps a message queue descriptor together with its name and attributes in one heap entry and
 * passes the operations on to the POSIX calls. mq_entry_open() builds the entry and
 * mq_entry_free() ends it; closing in between is optional, because a descriptor of (mqd_t)-1 tells
 * the release that nothing is left to close.
 */
#include "mq_entry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

/* Mode of a queue created without an explicit one: owner and group. */
#define MQ_ENTRY_DEFAULT_MODE 0660

/* Returns from the function that uses it, so it must stand before the first access to the entry. */
#define NEED_ENTRY(e)                   \
	do {                            \
		if (!(e)) {             \
			errno = ENOENT; \
			return -1;      \
		}                       \
	} while (0)

int mq_entry_open(struct mq_entry **entry, int form, const char *name, int oflag,
		  mode_t mode, const struct mq_attr *attr)
{
	struct mq_entry *e;
	struct mq_attr create_attr;
	int saved;

	*entry = NULL;
	e = calloc(1, sizeof(*e));
	if (!e)
		return -1;
	/* Zero from calloc() could be a real descriptor, which mq_entry_free() would close if strdup()
	   failed. */
	e->mqd = (mqd_t)-1;
	e->name = strdup(name);
	if (!e->name)
		goto fail;
	if (form == 2) {
		/* The system takes only these two when creating a queue. */
		memset(&create_attr, 0, sizeof(create_attr));
		create_attr.mq_maxmsg = attr->mq_maxmsg;
		create_attr.mq_msgsize = attr->mq_msgsize;
		e->mqd = mq_open(name, oflag, mode, &create_attr);
	} else {
		/* With O_CREAT mq_open reads a mode and attributes: give them. */
		e->mqd = mq_open(name, oflag, (mode_t)MQ_ENTRY_DEFAULT_MODE, (struct mq_attr *)NULL);
	}
	if (e->mqd == (mqd_t)-1)
		goto fail;
	/* Callers size their receive buffers from these attributes, so an entry is not handed out
	   without them. */
	if (mq_getattr(e->mqd, &e->attr))
		goto fail;
	*entry = e;
	return 0;
fail:
	/* The cleanup may change errno, which the caller reports. */
	saved = errno;
	mq_entry_free(e);
	errno = saved;
	return -1;
}

int mq_entry_close(struct mq_entry *entry)
{
	int rc;

	NEED_ENTRY(entry);
	rc = mq_close(entry->mqd);
	/* Marked even when mq_close() failed, so that mq_entry_free() does not close the same number
	   again. */
	entry->mqd = (mqd_t)-1;
	return rc;
}

int mq_entry_unlink(struct mq_entry *entry)
{
	NEED_ENTRY(entry);
	/* Works by name, so it also succeeds on a closed entry, and a descriptor still open keeps
	   working. */
	return mq_unlink(entry->name);
}

int mq_entry_send(struct mq_entry *entry, const void *bytes, size_t len, unsigned prio)
{
	NEED_ENTRY(entry);
	return mq_send(entry->mqd, bytes, len, prio);
}

long mq_entry_receive(struct mq_entry *entry, void *buffer, size_t size, unsigned *prio)
{
	NEED_ENTRY(entry);
	return (long)mq_receive(entry->mqd, buffer, size, prio);
}

int mq_entry_timedsend(struct mq_entry *entry, const void *bytes, size_t len,
		       unsigned prio, const struct timespec *deadline)
{
	NEED_ENTRY(entry);
	return mq_timedsend(entry->mqd, bytes, len, prio, deadline);
}

long mq_entry_timedreceive(struct mq_entry *entry, void *buffer, size_t size,
			   unsigned *prio, const struct timespec *deadline)
{
	NEED_ENTRY(entry);
	return (long)mq_timedreceive(entry->mqd, buffer, size, prio, deadline);
}

int mq_entry_getattr(struct mq_entry *entry, struct mq_attr *copy)
{
	NEED_ENTRY(entry);
	if (mq_getattr(entry->mqd, &entry->attr))
		return -1;
	if (copy)
		*copy = entry->attr;
	return 0;
}

int mq_entry_setattr(struct mq_entry *entry, long mq_flags)
{
	struct mq_attr attr;

	NEED_ENTRY(entry);
	memset(&attr, 0, sizeof(attr));
	attr.mq_flags = mq_flags;
	if (mq_setattr(entry->mqd, &attr, NULL))
		return -1;
	/* Brings the entry's stored attributes in line with the new flags. */
	return mq_entry_getattr(entry, NULL);
}

void mq_entry_free(struct mq_entry *entry)
{
	if (!entry)
		return;
	if (entry->mqd != (mqd_t)-1)
		mq_close(entry->mqd);
	free(entry->name);
	free(entry);
}
