// Looks into a POSIX message queue from a test: the next message within a
// time-out, the number of messages waiting, a fresh queue, one message sent
// to a queue by name, a queue filled up, and whether a queue is gone
// (header only).
#pragma once

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <mqueue.h>
#include <time.h>

namespace queueprobe {

// The absolute CLOCK_REALTIME time ms from now, as the queue calls take it.
inline struct timespec deadlineAfter(unsigned ms)
{
	struct timespec ts;

	clock_gettime(CLOCK_REALTIME, &ts);
	// whole seconds apart: a 32-bit long holds only 2.1 s of nanoseconds
	ts.tv_sec += ms / 1000;
	ts.tv_nsec += (long)(ms % 1000) * 1000000L;
	if (ts.tv_nsec >= 1000000000L) {
		ts.tv_sec++;
		ts.tv_nsec -= 1000000000L;
	}
	return ts;
}

// Receives into buf (cap bytes) waiting at most ms; the length, or -1.
// The message's priority goes to prio when given.
inline long receiveWithin(mqd_t q, void *buf, size_t cap, unsigned ms, unsigned *prio = nullptr)
{
	const struct timespec ts = deadlineAfter(ms);

	return (long)mq_timedreceive(q, static_cast<char *>(buf), cap, prio, &ts);
}

// A fresh queue of depth messages of the system's size, read-write; any
// queue of that name is removed first.
inline mqd_t createFresh(const char *name, long depth, long msgSize = 128)
{
	struct mq_attr a = {};

	a.mq_maxmsg = depth;
	a.mq_msgsize = msgSize;
	mq_unlink(name);
	return mq_open(name, O_RDWR | O_CREAT, 0600, &a);
}

inline long pending(mqd_t q)
{
	struct mq_attr a = {};

	return mq_getattr(q, &a) == 0 ? a.mq_curmsgs : -1;
}

// Sends len bytes as one message of priority prio to the queue of that name,
// as another module does, waiting at most ms for room; false when the queue
// is missing or stayed full.
inline bool sendTo(const char *name, const void *msg, size_t len, unsigned prio,
		   unsigned ms = 1000)
{
	mqd_t q = mq_open(name, O_WRONLY);

	if (q == (mqd_t)-1)
		return false;
	const struct timespec end = deadlineAfter(ms);
	const bool sent = mq_timedsend(q, static_cast<const char *>(msg), len, prio, &end) == 0;
	mq_close(q);
	return sent;
}

// Sends small messages to the queue of that name until it takes no more:
// with its reader stopped, whoever sends next finds it full. False when the
// queue is missing or refuses for another reason.
inline bool fill(const char *name)
{
	mqd_t q = mq_open(name, O_WRONLY | O_NONBLOCK);
	const char filler[8] = {};

	if (q == (mqd_t)-1)
		return false;
	while (mq_send(q, filler, sizeof(filler), 0) == 0)
		;
	const bool full = errno == EAGAIN;
	mq_close(q);
	return full;
}

// True when no queue of that name exists (any longer).
inline bool missing(const char *name)
{
	mqd_t q = mq_open(name, O_RDONLY);

	if (q == (mqd_t)-1)
		return errno == ENOENT;
	mq_close(q);
	return false;
}

} // namespace queueprobe
