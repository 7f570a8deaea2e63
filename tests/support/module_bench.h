// What the tests of a module over plain memory share, as the base of their
// fixture: the library configured for the module, BAR 0 and the channels as
// plain memory, fresh broker queues that collect what the module sends, its
// log captured, and MSC frames put and read as the FPGA does. The queues are
// real, so the tests run in a private IPC namespace (tests/tools/in-ipc-ns).
// Header only; needs tests/e2e/harness on the include path.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <mqueue.h>

#include "msc_frame.h"
#include "plain_channels.h"
#include "queue_probe.h"
#include "stderr_capture.h"

extern "C" {
#include "ips_lib.h"
#include "ips_log.h"
}

class ModuleBench : public ::testing::Test {
protected:
	explicit ModuleBench(const PlainChannels::Layout &layout) : channels_(layout) {}

	// The first steps of SetUp: the library as module name/id, broker queues
	// of depth messages, the channels. Check HasFatalFailure after it.
	void openBench(const char *name, unsigned id, long depth)
	{
		// the log goes to standard error; keep it in a file for assertions
		log_ = std::make_unique<StreamCapture>();

		IpsModuleCfg cfg = {};
		strcpy(cfg.name, name);
		cfg.moduleId = (uint8_t)id;
		ASSERT_EQ(ipsLibConfigure(IPS_LOG_DEBUG, cfg), 0);

		mbrRx = queueprobe::createFresh(IPS_MQ_NAME_RX_MBR, depth);
		mbrTx = queueprobe::createFresh(IPS_MQ_NAME_TX_MBR, depth);
		ASSERT_NE(mbrRx, (mqd_t)-1) << "run under tests/tools/in-ipc-ns: " << strerror(errno);
		ASSERT_NE(mbrTx, (mqd_t)-1) << strerror(errno);
		ASSERT_EQ(channels_.install(mbrRx, mbrTx), 0);
	}

	// The last step of TearDown: the broker queues and the log capture go.
	void closeBench()
	{
		for (const char *q : { IPS_MQ_NAME_RX_MBR, IPS_MQ_NAME_TX_MBR })
			mq_unlink(q);
		for (mqd_t q : { mbrRx, mbrTx })
			if (q != (mqd_t)-1)
				mq_close(q);
		mbrRx = mbrTx = (mqd_t)-1;
		log_.reset();
	}

	uint32_t &reg32(uint32_t offset) { return channels_.reg32(offset); }
	uint8_t *bar() { return channels_.bar(); }

	// MSC frames in the channels' buffers, as the FPGA writes and reads them.
	using Answer = mscframe::Answer;
	void putRequest(uint32_t idx, uint32_t pid, unsigned mid, unsigned fid, unsigned oid,
			const std::vector<uint8_t> &payload, int pllOverride = -1)
	{
		mscframe::putRequest(channels_.msc(PlainChannels::F2C, idx), pid, mid, fid, oid,
				     payload, pllOverride);
	}
	Answer answerIn(uint32_t idx)
	{
		return mscframe::readAnswer(channels_.msc(PlainChannels::C2F, idx),
					    channels_.layout().mscSize);
	}

	// Next message of a queue, waiting at most ms; false when none came.
	static bool receive(mqd_t q, IpsMsg &msg, size_t &len, unsigned ms = 50)
	{
		memset(&msg, 0, sizeof(msg));
		long n = queueprobe::receiveWithin(q, msg.raw, sizeof(msg.raw), ms);
		if (n < 0)
			return false;
		len = (size_t)n;
		return true;
	}
	static long pending(mqd_t q) { return queueprobe::pending(q); }

	// Everything logged since SetUp (or the last call).
	std::string takeLog() { return log_ ? log_->take() : std::string(); }

	PlainChannels channels_;
	mqd_t mbrRx = (mqd_t)-1;	// /RXMQ_MBR
	mqd_t mbrTx = (mqd_t)-1;	// /TXMQ_MBR

private:
	std::unique_ptr<StreamCapture> log_;
};
