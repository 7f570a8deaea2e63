// A broker record over plain memory (module_bench.h). The broker's handlers
// run on the test thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <mqueue.h>

#include "module_bench.h"

extern "C" {
#include "ips_msc.h"
#include "mbr_data.h"
#include "zoq_pcie_drv_ioctl.h"
}

class BrokerFixture : public ModuleBench {
protected:
	static constexpr uint32_t kImgNum = 4;
	static constexpr uint32_t kImgSize = 256;
	static constexpr uint32_t kMscNum = 8;
	static constexpr uint32_t kMscSize = 16384;
	// The handlers never fill the broker's queues; small ones spare the
	// queue memory every test of a user id shares.
	static constexpr long kQueueDepth = 32;

	BrokerFixture() : ModuleBench({ kImgNum, { kImgSize, kImgSize }, kMscNum, kMscSize }) {}

	void SetUp() override;
	void TearDown() override;

	// BAR 0 words.
	uint64_t &reg64(uint32_t offset) { return channels_.reg64(offset); }
	uint32_t cpuCtrl() { return reg32(ZPD_REG_CPU_CTRL); }

	// Descriptor word 1 of a buffer.
	uint32_t &imgF2cDesc(uint32_t i) { return channels_.imgDesc(PlainChannels::F2C, i); }
	uint32_t &mscC2fDesc(uint32_t i) { return channels_.mscDesc(PlainChannels::C2F, i); }

	// A module's receive queue (depth messages) registered under id.
	mqd_t addModule(unsigned id, const std::string &name, long depth = 16);
	void sendRegister(unsigned id, const std::string &name);
	void sendUnregister(unsigned id);
	void rxHandle(const IpsMsg &msg, size_t len);

	// Serves an MSC request for the broker's own objects (module 0) and
	// returns its answer; the MSC_TX_DATA announcement is checked too.
	Answer request(unsigned fid, unsigned oid,
		       const std::vector<uint8_t> &payload = {});

	MbrModuleData *d = nullptr;
	std::vector<std::string> queues_;	// the modules' queues, removed at the end
};
