// A module's queues as its fuzzers feed them: fresh non-blocking queues,
// any bytes as one IPS message, and every waiting message thrown away so
// that no input leaves work for the next. Header only.
#ifndef TESTS_SUPPORT_MODULE_QUEUES_H
#define TESTS_SUPPORT_MODULE_QUEUES_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <mqueue.h>
#include <time.h>

extern "C" {
#include "ips_msg.h"
}

namespace ipsmsg {

// A queue of depth messages of the system's size, read-write, never blocking.
inline mqd_t createNonBlocking(const char *name, long depth)
{
	struct mq_attr a = {};

	a.mq_maxmsg = depth;
	a.mq_msgsize = IPS_MQ_MSG_SIZE;
	return mq_open(name, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &a);
}

// Up to one message's bytes as an IPS message; their count goes to len.
inline IpsMsg fromBytes(const uint8_t *data, size_t size, size_t *len)
{
	IpsMsg m = {};

	*len = std::min(size, sizeof(m.raw));
	memcpy(m.raw, data, *len);
	return m;
}

// Removes every message waiting in q, blocking or not, without waiting.
inline void drain(mqd_t q)
{
	char buf[IPS_MQ_MSG_SIZE];
	const struct timespec past = {};

	while (mq_timedreceive(q, buf, sizeof(buf), nullptr, &past) >= 0)
		;
}

} // namespace ipsmsg

#endif
