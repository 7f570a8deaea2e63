// The unrecoverable-error path.
#include "driver_fixture.h"

#include <unistd.h>

#include <cstring>

namespace {

// The panic hook receives only the message, so the test stores the simulator here before the death
// statement runs.
FpgaSim *fatalSim;

void panicHook(const char *msg)
{
	uint32_t ctrl = fpgaSimRegRead(fatalSim, ZPD_REG_CPU_CTRL);
	bool flagged = (ctrl & ZPD_CPU_CTRL_FATAL_ERROR) &&
		       !(ctrl & ZPD_CPU_CTRL_DRIVER_READY);

	// 42 needs the fatal bit set, the ready bit clear and the exact message without its line
	// suffix; anything else exits 1 and fails EXPECT_EXIT.
	_exit(flagged && !strcmp(msg, "ZPD_DRV_FATAL_ERROR_SW_BUG") ? 42 : 1);
}

TEST_F(DriverTest, FatalErrorFlagsFpgaCountsDownAndPanics)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	Load();
	fatalSim = sim;
	EXPECT_EXIT(
		{
			kstub_set_panic_hook(panicHook);
			setUnrecoverableError(123, "ZPD_DRV_FATAL_ERROR_SW_BUG");
		},
		testing::ExitedWithCode(42),
		"Z&Q PCIe Driver Fatal Error:(.|\n)*ZPD_DRV_FATAL_ERROR_SW_BUG\\(line:123\\)"
		"(.|\n)*reboot\\(10\\)(.|\n)*reboot\\(1\\) (.|\n)*Kernel panic");
}

} // namespace
