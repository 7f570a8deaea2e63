// Fixture: the driver on the kernel stand-in with a simulated FPGA.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <kstub/kstub.h>
#include <zoq_pcie_drv_ioctl.h>

#include "fpga_sim.h"

class DriverTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// Creates the FPGA from cfg and starts the module.
	void Load(int expectInit = 0);
	void Unload();
	void Open(int flags);
	long Ioctl(unsigned int cmd, ZpdIoctlArg &arg);
	ZpdComChanInfo ChanInfo(unsigned int chan);
	uint32_t BarHandle();
	// As writes to the driver's sysfs unbind and bind files.
	int Unbind() { return kstub_pci_unbind(fpgaSimPciDev(sim)); }
	int Bind() { return kstub_pci_bind(fpgaSimPciDev(sim)); }
	uint32_t Hsh(uint32_t offset) { return fpgaSimRegRead(sim, offset); }

	FpgaSimConfig cfg{};
	FpgaSim *sim = nullptr;
	struct kstub_file *file = nullptr;
	bool loaded = false;
};

// zoq0 up on a loaded driver; frames the FPGA takes land in `sent`.
class NetTest : public DriverTest {
protected:
	void SetUp() override;
	struct kstub_net_stats Stats();
	int TakeTx();	// FPGA takes the pending batch, completion runs
	std::vector<uint8_t> Frame(size_t len, uint8_t seed);
	std::vector<uint8_t> Pop(uint16_t *proto = nullptr);

	struct net_device *dev = nullptr;
	std::vector<std::vector<uint8_t>> sent;
};

// Whether the thread came to sleep in one of the driver's waits, its
// condition found false, within the time-out: what a test waits for
// before it raises the event that must wake it.
bool Asleep(std::thread &t, std::chrono::milliseconds timeout = std::chrono::seconds(5));

extern "C" void setUnrecoverableError(int line, const char *text);
