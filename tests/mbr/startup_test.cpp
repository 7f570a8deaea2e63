// Start-up checks of the CPU control register and the registers the broker
// clears.
#include "broker_fixture.h"

extern "C" {
#include "startup.h"
}

namespace {

// Runs the broker's register start-up on a byte array that stands in for the PCIe window. The
// array is filled with a pattern first, so that registers the code clears, and bytes it must leave
// alone, can both be recognised afterwards. A refused start-up has to return 1, name the failed
// step and leave the control register as it was.
struct CtrlCase {
	uint32_t before;
	bool accepted;
};

class CpuControl : public BrokerFixture, public ::testing::WithParamInterface<CtrlCase> {};

TEST_P(CpuControl, DriverMustBeReadyWithoutFatalError)
{
	// The array is static and shared by the cases, so each one refills it.
	alignas(8) static uint8_t bar[ZPD_BAR0_LEN];
	const CtrlCase &c = GetParam();
	const char *step = nullptr;

	memset(bar, 0xFF, sizeof(bar));
	memcpy(bar + ZPD_REG_CPU_CTRL, &c.before, 4);
	int rc = mbrInitRegisters(d, bar, sizeof(bar), &step);

	uint32_t ctrl;
	memcpy(&ctrl, bar + ZPD_REG_CPU_CTRL, 4);
	if (!c.accepted) {
		EXPECT_EQ(rc, 1);
		EXPECT_STREQ(step, "Z&Q PCIe Driver is not operational");
		EXPECT_EQ(ctrl, c.before);
		return;
	}
	ASSERT_EQ(rc, 0);
	// For 0xFFFFFEFF the result is 0xFFFDF8FD.
	EXPECT_EQ(ctrl, c.before & ~0x20602u) << "only bits 1, 9, 10 and 17 cleared";
	for (uint32_t off : { ZPD_REG_IMG_F2C_HSH, ZPD_REG_IMG_C2F_HSH,
			      ZPD_REG_MSC_F2C_HSH, ZPD_REG_MSC_C2F_HSH }) {
		uint32_t v;
		memcpy(&v, bar + off, 4);
		EXPECT_EQ(v, 0u) << std::hex << off;
	}
	for (uint32_t off : { ZPD_REG_EWM_ERROR, ZPD_REG_EWM_WARNING, ZPD_REG_EWM_MESSAGE }) {
		uint64_t v;
		memcpy(&v, bar + off, 8);
		EXPECT_EQ(v, 0u) << std::hex << off;
	}
}

// Acceptance needs bit 16 set and bit 8 clear. The second and last values set every other bit to
// show that these do not matter.
INSTANTIATE_TEST_SUITE_P(Startup, CpuControl,
			 ::testing::Values(CtrlCase{ 0x00010000u, true },
					   CtrlCase{ 0xFFFFFEFFu, true },
					   CtrlCase{ 0x00010100u, false },
					   CtrlCase{ 0x00000000u, false },
					   CtrlCase{ 0xFFFEFFFFu, false }),
			 [](const auto &info) {
				 char name[16];
				 snprintf(name, sizeof(name), "Ctrl%08X", info.param.before);
				 return std::string(name);
			 });

TEST_F(BrokerFixture, BarWindowTooSmallForTheEwmOutputsIsRefused)
{
	// The window ends halfway through the 8-byte message register, so the size check must fail
	// before anything is written.
	alignas(8) static uint8_t bar[ZPD_REG_EWM_MESSAGE + 4];
	const char *step = nullptr;

	memset(bar, 0xA5, sizeof(bar));
	EXPECT_EQ(mbrInitRegisters(d, bar, sizeof(bar), &step), 1);
	EXPECT_STREQ(step, "Read PCIe BAR(REG) Buffer");
	for (uint8_t b : bar)
		ASSERT_EQ(b, 0xA5);
}

} // namespace
