// Readiness bits and EWM accumulation as the FPGA sees them in BAR 0.
#include <thread>

#include "mbr_fixture.h"
#include "wait_until.h"

namespace {

using namespace e2e;

constexpr uint32_t READY = ZPD_CPU_CTRL_APP_READY | ZPD_CPU_CTRL_VIS_READY |
			   ZPD_CPU_CTRL_DB_READY;

class Registry : public BrokerCamera {};

TEST_F(Registry, ReadinessBitsAppearOnlyWithModules0125)
{
	EXPECT_EQ(reg(ZPD_REG_CPU_CTRL) & READY, 0u);
	startStandIn("HTTPDB", 3);
	ChildProcess &sys = startStandIn("SYS", 1);
	// the broker takes its queue in order: once an EWM bit the system
	// module sets after registering shows, both registrations are done
	sys.writeLine("ewm 2 0 1");
	ASSERT_TRUE(waitUntil([&] { return reg64(ZPD_REG_EWM_MESSAGE) == 1; }, kMustCome, 10ms));
	EXPECT_EQ(reg(ZPD_REG_CPU_CTRL) & READY, 0u);
	startStandIn("IPM", 2);
	EXPECT_TRUE(waitReg(ZPD_REG_CPU_CTRL, READY, ZPD_CPU_CTRL_VIS_READY));
	startStandIn("JOBS", 5);
	EXPECT_TRUE(waitReg(ZPD_REG_CPU_CTRL, READY, READY));
}

TEST_F(Registry, ManagerReloadClearsAndRestoresVisReady)
{
	startStandIn("SYS", 1);
	ChildProcess &ipm = startStandIn("IPM", 2);
	startStandIn("JOBS", 5);
	ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, READY, READY));

	ipm.writeLine("unregister");
	EXPECT_TRUE(waitReg(ZPD_REG_CPU_CTRL, READY,
			    ZPD_CPU_CTRL_APP_READY | ZPD_CPU_CTRL_DB_READY));
	ipm.writeLine("register");
	EXPECT_TRUE(waitReg(ZPD_REG_CPU_CTRL, READY, READY));
}

TEST_F(Registry, EwmRegistersOfTwoModulesAccumulate)
{
	ChildProcess &sys = startRegistered("SYS", 1);
	ChildProcess &jobs = startRegistered("JOBS", 5);

	sys.writeLine("ewm 0 0 1");
	jobs.writeLine("ewm 0 2 1");
	jobs.writeLine("ewm 1 63 1");
	waitUntil(
		[&] {
			return reg64(ZPD_REG_EWM_ERROR) == 0x5 &&
			       reg64(ZPD_REG_EWM_WARNING) == 1ull << 63;
		},
		kMustCome, 10ms);
	EXPECT_EQ(reg64(ZPD_REG_EWM_ERROR), 0x5u);
	EXPECT_EQ(reg64(ZPD_REG_EWM_WARNING), 1ull << 63);
	EXPECT_EQ(reg64(ZPD_REG_EWM_MESSAGE), 0u);

	// every answer of a module carries its status byte
	MscReply r = msc(5, 15, 125, { 9 });
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.hdr.sta, 0x3);
}

} // namespace
