// A manager record over plain memory: BAR 0, channel buffers and descriptor
// tables are arrays of the test, the queues are real POSIX queues of the
// test's private IPC namespace, and the vision runtime is the scripted
// double. Handlers run on the test thread, or the module's own threads run
// in-process when a case needs them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mqueue.h>
#include <pthread.h>

#include "msc_frame.h"
#include "stderr_capture.h"

extern "C" {
#include "fpga_data.h"
#include "ips_lib.h"
#include "ips_lib_testing.h"
#include "ips_msc.h"
#include "ipm_data.h"
#include "vsm_double.h"
#include "zoq_pcie_drv_ioctl.h"
}

class IpmFixture : public ::testing::Test {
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

	void SetUp() override;
	void TearDown() override;

	// --- FPGA side -------------------------------------------------------
	uint32_t &reg32(uint32_t offset);
	uint32_t &imgF2cDesc(uint32_t i) { return imgDesc_[0][2 * i + 1]; }
	uint32_t &imgC2fDesc(uint32_t i) { return imgDesc_[1][2 * i + 1]; }
	uint8_t *imgIn(uint32_t i) { return imgMem_[0].data() + i * kImgSize; }
	uint8_t *imgOut(uint32_t i) { return imgMem_[1].data() + i * kResSize; }
	uint8_t *mscIn(uint32_t i) { return mscMem_[0].data() + i * kMscSize; }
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
	using Answer = mscframe::Answer;
	static constexpr uint8_t kNoAnswer = 0xEE;	// cec of a request not answered
	void putRequest(uint32_t idx, uint32_t pid, unsigned fid, unsigned oid,
			const std::vector<uint8_t> &payload, int pllOverride = -1);
	Answer answerIn(uint32_t idx);
	// Request in MSC buffer idx served on the test thread; the answer,
	// or cec kNoAnswer when none was announced.
	Answer request(unsigned fid, unsigned oid, const std::vector<uint8_t> &payload,
		       int pllOverride = -1, uint32_t idx = 3, uint32_t pid = 0x4711);
	// The MSC_TX_DATA of an answer in buffer idx, waiting at most ms.
	bool answered(uint32_t idx, unsigned ms);

	// --- queues --------------------------------------------------------------
	static bool receive(mqd_t q, IpsMsg &msg, size_t &len, unsigned ms = 50);
	static long pending(mqd_t q);
	// Messages the module sent the broker (/RXMQ_MBR), drained.
	std::vector<IpsMsg> brokerMessages();

	std::string takeLog();

public:
	// A version-100 block with the given image and section sizes.
	static ipsm_acq_config_versioned acqConfig(uint16_t w, uint16_t h, uint16_t wMax,
						   uint16_t hMax);

protected:
	std::string dir_;		// temporary directory of this case
	IpmModuleData *d = nullptr;
	mqd_t mbrRx = (mqd_t)-1;	// /RXMQ_MBR
	mqd_t mbrTx = (mqd_t)-1;	// /TXMQ_MBR

private:
	alignas(8) uint8_t bar_[ZPD_BAR0_LEN] = {};
	std::vector<uint8_t> imgMem_[2], mscMem_[2];
	std::vector<uint32_t> imgDesc_[2], mscDesc_[2];
	std::vector<pthread_t> threads_;
	std::unique_ptr<StreamCapture> log_;
};
