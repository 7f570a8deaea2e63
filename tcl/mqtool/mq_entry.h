/*
 * One open POSIX message queue of the posix_mq package: name, descriptor
 * and the attributes as last read.  Every call returns 0 or -1 with errno
 * set (ENOENT when given no entry).
 */
#ifndef MQ_ENTRY_H
#define MQ_ENTRY_H

#include <mqueue.h>
#include <stddef.h>
#include <time.h>

struct mq_entry {
	char *name;		/* own copy */
	mqd_t mqd;		/* (mqd_t)-1 once closed */
	struct mq_attr attr;	/* as last read from the queue */
};

/* Form 1: name and flags (a created queue gets mode 0660 and the system's
 * default attributes); form 2: also mode and the attributes' mq_maxmsg and
 * mq_msgsize.  Allocates *entry. */
int mq_entry_open(struct mq_entry **entry, int form, const char *name, int oflag,
		  mode_t mode, const struct mq_attr *attr);
/* Closes the descriptor; the entry stays for mq_entry_free(). */
int mq_entry_close(struct mq_entry *entry);
int mq_entry_unlink(struct mq_entry *entry);
int mq_entry_send(struct mq_entry *entry, const void *bytes, size_t len, unsigned prio);
/* Returns the message length; buffer holds at least attr.mq_msgsize. */
long mq_entry_receive(struct mq_entry *entry, void *buffer, size_t size, unsigned *prio);
int mq_entry_timedsend(struct mq_entry *entry, const void *bytes, size_t len,
		       unsigned prio, const struct timespec *deadline);
long mq_entry_timedreceive(struct mq_entry *entry, void *buffer, size_t size,
			   unsigned *prio, const struct timespec *deadline);
/* Re-reads the attributes into the entry and, when copy is given, there. */
int mq_entry_getattr(struct mq_entry *entry, struct mq_attr *copy);
/* Applies mq_flags (the only attribute a queue lets change). */
int mq_entry_setattr(struct mq_entry *entry, long mq_flags);
/* Closes a still open descriptor and releases the entry. */
void mq_entry_free(struct mq_entry *entry);

#endif /* MQ_ENTRY_H */
