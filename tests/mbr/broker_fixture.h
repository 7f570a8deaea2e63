// A broker record over plain memory: BAR 0, channel buffers and descriptor
// tables are arrays of the test, the queues are real POSIX queues of the
// test's private IPC namespace. The broker's handlers run on the test thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mqueue.h>

#include "msc_frame.h"
#include "stderr_capture.h"

extern "C" {
#include "ips_lib.h"
#include "ips_lib_testing.h"
#include "ips_msc.h"
#include "mbr_data.h"
#include "zoq_pcie_drv_ioctl.h"
}

class BrokerFixture : public ::testing::Test {
protected:
	static constexpr uint32_t kImgNum = 4;
	static constexpr uint32_t kImgSize = 256;
	static constexpr uint32_t kMscNum = 8;
	static constexpr uint32_t kMscSize = 16384;
	// The handlers never fill the broker's queues; small ones spare the
	// queue memory every test of a user id shares.
	static constexpr long kQueueDepth = 32;

	void SetUp() override;
	void TearDown() override;

	// BAR 0 words.
	uint32_t &reg32(uint32_t offset);
	uint64_t &reg64(uint32_t offset);
	uint32_t cpuCtrl() { return reg32(ZPD_REG_CPU_CTRL); }

	// Descriptor word 1 of a buffer.
	uint32_t &imgF2cDesc(uint32_t i) { return imgDesc_[0][2 * i + 1]; }
	uint32_t &mscC2fDesc(uint32_t i) { return mscDesc_[1][2 * i + 1]; }

	// A module's receive queue (depth messages) registered under id.
	mqd_t addModule(unsigned id, const std::string &name, long depth = 16);
	void sendRegister(unsigned id, const std::string &name);
	void sendUnregister(unsigned id);
	void rxHandle(const IpsMsg &msg, size_t len);

	// Writes a request frame into MSC F2C buffer idx.
	void putRequest(uint32_t idx, uint32_t pid, unsigned mid, unsigned fid,
			unsigned oid, const std::vector<uint8_t> &payload,
			int pllOverride = -1);

	// An answer as the broker left it in MSC C2F buffer idx.
	using Answer = mscframe::Answer;
	Answer answerIn(uint32_t idx);

	// Serves an MSC request for the broker's own objects (module 0) and
	// returns its answer; the MSC_TX_DATA announcement is checked too.
	Answer request(unsigned fid, unsigned oid,
		       const std::vector<uint8_t> &payload = {});

	// Next message of a queue, waiting at most ms; false when none came.
	static bool receive(mqd_t q, IpsMsg &msg, size_t &len, unsigned ms = 50);
	static long pending(mqd_t q);

	// Everything logged since SetUp (or the last call).
	std::string takeLog();

	MbrModuleData *d = nullptr;
	mqd_t rxMq = (mqd_t)-1;	// /RXMQ_MBR
	mqd_t txMq = (mqd_t)-1;	// /TXMQ_MBR
	std::vector<std::string> queues_;

private:
	alignas(8) uint8_t bar_[ZPD_BAR0_LEN] = {};
	std::vector<uint8_t> imgMem_[2], mscMem_[2];
	std::vector<uint32_t> imgDesc_[2], mscDesc_[2];
	std::unique_ptr<StreamCapture> log_;
};
