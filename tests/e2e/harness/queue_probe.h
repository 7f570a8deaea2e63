// Looks into a POSIX message queue from a test: the next message within a
// time-out, the number of messages waiting, and a fresh queue (header only).
#pragma once

#include <cstddef>
#include <fcntl.h>
#include <mqueue.h>
#include <time.h>

namespace queueprobe {

// Receives into buf (cap bytes) waiting at most ms; the length, or -1.
// The message's priority goes to prio when given.
inline long receiveWithin(mqd_t q, void *buf, size_t cap, unsigned ms, unsigned *prio = nullptr)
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

} // namespace queueprobe
