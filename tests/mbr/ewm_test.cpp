// EWM accumulation into the FPGA's three output registers.
#include <cstring>

#include "broker_fixture.h"

namespace {

IpsMsg ewmMsg(unsigned id, uint64_t value, unsigned reg)
{
	IpsMsg m = {};

	m.hdr.eType = IPS_EVENT_TYPE_EWM_REG_SET;
	m.hdr.prior = 1;
	m.hdr.txMid = (uint8_t)id;
	m.ewmSet.value = value;
	m.ewmSet.reg = (uint8_t)reg;
	return m;
}

// The output is the OR of the modules' latest values: 0x1 from module 1 and 0x4 from module 5 give
// 0x5.
TEST_F(BrokerFixture, ErrorRegistersOfTwoModulesAccumulate)
{
	addModule(1, "/RXMQ_SYS");
	addModule(5, "/RXMQ_JOBS");
	rxHandle(ewmMsg(1, 0x1, 0), IPS_MSG_LEN_EWM_SET);
	rxHandle(ewmMsg(5, 0x4, 0), IPS_MSG_LEN_EWM_SET);
	EXPECT_EQ(reg64(ZPD_REG_EWM_ERROR), 0x5u);
	EXPECT_NE(takeLog().find("Accumulated: 0x0000000000000005"), std::string::npos);

	// a departed module's bits stay until the next value arrives
	sendUnregister(5);
	EXPECT_EQ(reg64(ZPD_REG_EWM_ERROR), 0x5u);
	rxHandle(ewmMsg(1, 0x2, 0), IPS_MSG_LEN_EWM_SET);
	// Module 1's new value replaces its 0x1, and module 5 no longer counts, so the result is 0x2
	// and not 0x3 or 0x6.
	EXPECT_EQ(reg64(ZPD_REG_EWM_ERROR), 0x2u);
}

struct EwmCase {
	unsigned reg;
	uint32_t offset;	// output written, 0: none
	const char *logText;
};

class EwmIndex : public BrokerFixture, public ::testing::WithParamInterface<EwmCase> {};

TEST_P(EwmIndex, OnlyTheNamedOutputIsWritten)
{
	const EwmCase &c = GetParam();
	uint8_t before[ZPD_BAR0_LEN];

	addModule(1, "/RXMQ_SYS");
	// Copied after the registration, so that only the effect of the EWM message can show up as a
	// difference.
	memcpy(before, &reg32(0), sizeof(before));
	rxHandle(ewmMsg(1, 0x8000000000000001ull, c.reg), IPS_MSG_LEN_EWM_SET);

	uint8_t expect[ZPD_BAR0_LEN];
	memcpy(expect, before, sizeof(expect));
	if (c.offset) {
		// The highest and the lowest bit are set, so a write of only one 32-bit half would be
		// noticed.
		uint64_t v = 0x8000000000000001ull;
		memcpy(expect + c.offset, &v, 8);
	}
	// Comparing all of BAR 0 also catches a write to a neighbouring output. With offset 0 the
	// expectation is the unchanged copy.
	EXPECT_EQ(memcmp(&reg32(0), expect, sizeof(expect)), 0);
	EXPECT_NE(takeLog().find(c.logText), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
	Ewm, EwmIndex,
	::testing::Values(EwmCase{ 0, ZPD_REG_EWM_ERROR, "TYPE_ERROR:  0x8000000000000001" },
			  EwmCase{ 1, ZPD_REG_EWM_WARNING, "TYPE_WARNING:0x8000000000000001" },
			  EwmCase{ 2, ZPD_REG_EWM_MESSAGE, "TYPE_MESSAGE:0x8000000000000001" },
			  EwmCase{ 3, 0, "Invalid Register Type" },
			  EwmCase{ 255, 0, "Invalid Register Type" }),
	[](const auto &info) { return "Register" + std::to_string(info.param.reg); });

// Module 6 is never registered here, so its value must reach the log as a refusal and leave the
// output at zero.
TEST_F(BrokerFixture, ValuesOfUnregisteredModulesAreRefused)
{
	rxHandle(ewmMsg(6, 0x1, 0), IPS_MSG_LEN_EWM_SET);
	EXPECT_EQ(reg64(ZPD_REG_EWM_ERROR), 0u);
	EXPECT_NE(takeLog().find("IPSM ID not registered"), std::string::npos);
}

} // namespace
