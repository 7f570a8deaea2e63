// Messages a test sends to a module's queue as the system would (header
// only).
#pragma once

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "child_process.h"
#include "queue_probe.h"

extern "C" {
#include "ips_msg.h"
}

namespace e2e {

// PROCESS_EXIT as the broker sends it at shutdown; false when the queue is
// missing or full.
inline bool sendProcessExit(const char *queue)
{
	IpsMsg m{};

	m.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	m.hdr.prior = IPS_MSG_PRIO_EXIT;
	return queueprobe::sendTo(queue, m.raw, IPS_MSG_HDR_LEN, m.hdr.prior);
}

// PROCESS_EXIT to a module whose broker is stopped with its queue full:
// the module's unregistration at exit cannot go out.
inline void exitWithBrokerJammed(ChildProcess &mbr, const char *queue)
{
	ASSERT_TRUE(mbr.stop());
	ASSERT_TRUE(queueprobe::fill(IPS_MQ_NAME_RX_MBR)) << std::strerror(errno);
	ASSERT_TRUE(sendProcessExit(queue)) << std::strerror(errno);
}

} // namespace e2e
