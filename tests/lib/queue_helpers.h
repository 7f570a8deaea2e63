// Small helpers for tests that work on real POSIX queues (run in a private
// IPC namespace).
#pragma once

#include <fcntl.h>
#include <mqueue.h>

#include <cstring>
#include <string>
#include <vector>

#include "ips_lib.h"

// A queue owned by the test: created fresh, removed at the end.
class TestQueue {
public:
	TestQueue(const std::string &name, long depth, long msgSize = IPS_MQ_MSG_SIZE)
		: name_(name)
	{
		struct mq_attr attr = {};
		attr.mq_maxmsg = depth;
		attr.mq_msgsize = msgSize;
		mq_unlink(name.c_str());
		q_ = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attr);
	}
	~TestQueue()
	{
		if (q_ != (mqd_t)-1)
			mq_close(q_);
		mq_unlink(name_.c_str());
	}
	TestQueue(const TestQueue &) = delete;
	TestQueue &operator=(const TestQueue &) = delete;

	mqd_t q() const { return q_; }
	const std::string &name() const { return name_; }

	long pending() const
	{
		struct mq_attr a = {};
		mq_getattr(q_, &a);
		return a.mq_curmsgs;
	}

	// Puts raw bytes into the queue, bypassing every check.
	int putRaw(const std::vector<uint8_t> &bytes, unsigned prio = 1) const
	{
		return mq_send(q_, reinterpret_cast<const char *>(bytes.data()),
			       bytes.size(), prio);
	}

	// Takes the next message as raw bytes (empty when none within 100 ms).
	std::vector<uint8_t> takeRaw(unsigned *prio = nullptr) const
	{
		std::vector<uint8_t> buf(IPS_MQ_MSG_SIZE * 2);
		struct timespec ts;
		ipsGetAbsTimeout(100, &ts);
		ssize_t n = mq_timedreceive(q_, reinterpret_cast<char *>(buf.data()),
					    buf.size(), prio, &ts);
		buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
		return buf;
	}

private:
	std::string name_;
	mqd_t q_;
};

// A message of the given type and total length, payload bytes counting up.
inline std::vector<uint8_t> rawMsg(uint8_t type, size_t len, uint8_t prior = 1,
				   uint8_t txMid = 0)
{
	std::vector<uint8_t> m(len, 0);
	for (size_t i = 8; i < len; i++)
		m[i] = static_cast<uint8_t>(i);
	const uint8_t hdr[3] = {type, prior, txMid};
	for (size_t i = 4; i < 7 && i < len; i++)
		m[i] = hdr[i - 4];
	return m;
}
