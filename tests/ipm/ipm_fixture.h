// A manager record over plain memory (module_bench.h), with the vision
// runtime the scripted double. Handlers run on the test thread, or the
// module's own threads run in-process when a case needs them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <mqueue.h>
#include <pthread.h>

#include "module_bench.h"

extern "C" {
#include "fpga_data.h"
#include "ips_msc.h"
#include "ipm_data.h"
#include "vsm_double.h"
#include "zoq_pcie_drv_ioctl.h"
}

class IpmFixture : public ModuleBench {
protected:
	static constexpr uint32_t kImgNum = 4;
	static constexpr uint32_t kImgSize = 8192;	// 2812 bytes of image room
	static constexpr uint32_t kResSize = 1024;
	static constexpr uint32_t kMscNum = 8;
	static constexpr uint32_t kMscSize = 16384;
	static constexpr uint32_t kImageOffset = 5380;	// sections 5, 3, 2, 4 first
	// The broker's queues here only collect what the module sends: queue
	// memory is counted per user across IPC namespaces, and parallel cases
	// with 256-message queues would exhaust it.
	static constexpr long kMbrDepth = 32;

	IpmFixture() : ModuleBench({ kImgNum, { kImgSize, kResSize }, kMscNum, kMscSize }) {}

	void SetUp() override;
	void TearDown() override;

	// --- FPGA side -------------------------------------------------------
	uint32_t &imgF2cDesc(uint32_t i) { return channels_.imgDesc(PlainChannels::F2C, i); }
	uint32_t &imgC2fDesc(uint32_t i) { return channels_.imgDesc(PlainChannels::C2F, i); }
	uint8_t *imgIn(uint32_t i) { return channels_.img(PlainChannels::F2C, i); }
	uint8_t *imgOut(uint32_t i) { return channels_.img(PlainChannels::C2F, i); }
	uint8_t *mscIn(uint32_t i) { return channels_.msc(PlainChannels::F2C, i); }
	// Fills input buffer i as the FPGA does (sections 5, 3, 2, 4, 1) and
	// hands it over (owner bit set).
	void putImage(uint32_t i, int32_t netTime);

	// --- module side -----------------------------------------------------
	// Handles one message on the test thread.
	void handle(const IpsMsg &msg, size_t len);
	void imgReady(uint32_t i);
	void initVsm();				// INIT_VSM handled here
	static IpsMsg event(unsigned type, unsigned txMid = 0);

	// Runs the module's threads in-process (joined in TearDown).
	void startThreads();
	void sendToModule(const IpsMsg &msg, size_t len, mqd_t q = (mqd_t)-1);

	// --- MSC ---------------------------------------------------------------
	static constexpr uint8_t kNoAnswer = 0xEE;	// cec of a request not answered
	using ModuleBench::putRequest;
	void putRequest(uint32_t idx, uint32_t pid, unsigned fid, unsigned oid,
			const std::vector<uint8_t> &payload, int pllOverride = -1)
	{
		putRequest(idx, pid, IPS_MID_IPM, fid, oid, payload, pllOverride);
	}
	// Request in MSC buffer idx served on the test thread; the answer,
	// or cec kNoAnswer when none was announced.
	Answer request(unsigned fid, unsigned oid, const std::vector<uint8_t> &payload,
		       int pllOverride = -1, uint32_t idx = 3, uint32_t pid = 0x4711);
	// The MSC_TX_DATA of an answer in buffer idx, waiting at most ms.
	bool answered(uint32_t idx, unsigned ms);

	// --- queues --------------------------------------------------------------
	// Messages the module sent the broker (/RXMQ_MBR), drained.
	std::vector<IpsMsg> brokerMessages();

public:
	// A version-100 block with the given image and section sizes.
	static ipsm_acq_config_versioned acqConfig(uint16_t w, uint16_t h, uint16_t wMax,
						   uint16_t hMax);

protected:
	std::string dir_;		// temporary directory of this case
	IpmModuleData *d = nullptr;

private:
	std::vector<pthread_t> threads_;
};
