// GoogleTest fixture for end-to-end tests: the FPGA simulator daemon, the
// broker and the modules under test as real processes in the test's IPC
// namespace (run every test under tests/tools/in-ipc-ns), the FPGA model
// driven through its client library, every process's output kept for
// assertions, and an orderly stop (APP_EXIT, then kill after a time-out).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "notify_socket.h"
#include "wait_until.h"

extern "C" {
#include "zoq_pcie_drv_ioctl.h"
}

extern "C" {
#include "zoq_fpga_client.h"
}

namespace e2e {

using namespace std::chrono_literals;

// Where the programs are; the harness target knows its own, module tests
// name theirs.
struct Programs {
	static std::string sim();
	static std::string preload();
	static std::string standInModule();
	static std::string imgOwners();
};

// An MSC answer as the FPGA model collected it.
struct MscReply {
	int rc = -1;		// 0, or -errno of the client call
	ZfcMscAnswer hdr{};
	std::vector<uint8_t> payload;
};

class Camera : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Simulator arguments beyond the socket (set before SetUp).
	std::vector<std::string> simArgs;

	// Starts a module program with the preload library, its own
	// NOTIFY_SOCKET, and waits for READY=1 (unless waitReady is false).
	ChildProcess &startModule(const std::string &name, const std::string &path,
				  const std::vector<std::string> &args = {},
				  bool waitReady = true,
				  std::chrono::milliseconds timeout = kMustCome);
	// A stand-in module: NAME, id, queue /RXMQ_NAME.
	ChildProcess &startStandIn(const std::string &name, unsigned id);
	// A one-shot program under the preload library (e.g. a tool).
	ChildProcess &startTool(const std::string &name, const std::string &path,
				const std::vector<std::string> &args);

	// The notification socket given to a started module.
	NotifySocket &notifySocket(const std::string &name);

	// MSC request from the FPGA model and its answer.
	MscReply msc(uint8_t mid, uint8_t fid, uint8_t oid,
		     const std::vector<uint8_t> &payload = {}, int32_t pll = -1,
		     unsigned waitMs = kMustComeMs);

	uint32_t reg(uint32_t offset);
	uint64_t reg64(uint32_t offset);
	// Polls a register until (value & mask) == want; false after timeout.
	bool waitReg(uint32_t offset, uint32_t mask, uint32_t want,
		     std::chrono::milliseconds timeout = kMustCome);

	// APP_EXIT from the model, then waits for every program; kills the
	// ones still running after timeout. True when all ended by themselves.
	bool stopAll(std::chrono::milliseconds timeout = kMustCome);

	// IMG F2C buffers the camera holds (owner bit set), as the FPGA sees
	// them, read by a program on the device; empty when it cannot be read
	// (a failure is recorded).
	struct HeldImages {
		unsigned total = 0;
		std::vector<unsigned> held;
	};
	HeldImages heldImages();

	// Environment a program needs to reach the simulated device.
	ChildProcess::Env deviceEnv() const;

	int ctl = -1;		// control connection to the simulator
	std::string dir;	// scratch directory of the test
	std::string socket;
	std::vector<std::unique_ptr<ChildProcess>> procs;

private:
	std::unique_ptr<ChildProcess> sim_;
	std::vector<std::pair<std::string, std::unique_ptr<NotifySocket>>> notify_;
	uint32_t nextPid_ = 0x5000;
};

} // namespace e2e
