// The system module as a process beside the broker, against the simulated
// FPGA: its objects through the FPGA model, the start that needs a Linux
// version, and the exit. Runs in the namespaces of tests/sys/in-module-ns
// (version file, thermal zone and zoq0 of the test's own).
#include "camera.h"
#include "module_messages.h"
#include "module_test_ns.h"
#include "queue_probe.h"

#include <fcntl.h>
#include <mqueue.h>

#include <fstream>

extern "C" {
#include "msc_protocol.h"
}

namespace {

using namespace e2e;

// The module id that requests are addressed to; the broker logs the same number when the module
// registers ("IPSM 1").
constexpr uint8_t kMid = 1;
// Passed to msc() where the reads and writes pass their function id; the tests use it to execute
// an object.
constexpr uint8_t kExe = 15;

// Starts the broker only. Each test starts the system module itself, because some of them need a
// different version file or argument first.
class SysCamera : public Camera {
protected:
	void SetUp() override
	{
		// Checked before the writes below, which truncate files under /etc and /sys.
		ASSERT_IN_MODULE_TEST_NAMESPACE();
		// Object 2 returns this as three 16-bit numbers, low byte first: 4, 14, 98 becomes 4 0 14
		// 0 98 0.
		std::ofstream("/etc/vision-version", std::ios::trunc) << "4.14.98\n";
		// In thousandths of a degree: 61500 is 61.5, which object 4 reports rounded up as 62.
		std::ofstream("/sys/class/thermal/thermal_zone0/temp", std::ios::trunc) << "61500\n";
		Camera::SetUp();
		// A fatal assertion in Camera::SetUp() leaves only that function, so without this check
		// the broker would be started on a half-built fixture.
		if (HasFatalFailure())
			return;
		mbr = &startModule("mbr", ZOQ_E2E_MBR, { "5" });
	}
	// Returns after the broker has logged the registration, so that a test's first request finds
	// the module known to it.
	ChildProcess &startSys()
	{
		ChildProcess &p = startModule("sys", ZOQ_E2E_SYS, { "5" });
		EXPECT_TRUE(mbr->waitForStderr("IPSM 1 has been successfully registered", kMustCome));
		return p;
	}
	ChildProcess *mbr = nullptr;
};

TEST_F(SysCamera, AnswersItsObjectsThroughTheBroker)
{
	ChildProcess &sys = startSys();
	EXPECT_TRUE(sys.waitForStdout("IPS Module SYS[1] Version: 5.0.0 OP", kMustCome));

	MscReply name = msc(kMid, IPS_MSC_FID_OBJ_STD_R, 0);
	ASSERT_EQ(name.rc, 0);
	EXPECT_EQ(name.hdr.cec, 0);
	// The first two payload bytes hold the text's length and are skipped.
	EXPECT_EQ(std::string(name.payload.begin() + 2, name.payload.begin() + name.hdr.pll),
		  "Z&Q Vision System");

	// Length 4, low byte first, then the four characters; the read below must return the same six
	// bytes.
	std::vector<uint8_t> newName{ 4, 0, 'c', 'a', 'm', '7' };
	EXPECT_EQ(msc(kMid, IPS_MSC_FID_OBJ_STD_W, 0, newName).hdr.cec, 0);
	MscReply again = msc(kMid, IPS_MSC_FID_OBJ_STD_R, 0);
	EXPECT_EQ(std::vector<uint8_t>(again.payload.begin(), again.payload.begin() + again.hdr.pll),
		  newName);

	MscReply lnx = msc(kMid, IPS_MSC_FID_OBJ_STD_R, 2);
	EXPECT_EQ(std::vector<uint8_t>(lnx.payload.begin(), lnx.payload.begin() + lnx.hdr.pll),
		  (std::vector<uint8_t>{ 4, 0, 14, 0, 98, 0 }));

	MscReply temp = msc(kMid, IPS_MSC_FID_OBJ_STD_R, 4);
	EXPECT_EQ(temp.hdr.pll, 4);
	EXPECT_EQ(temp.payload[3], 62);

	MscReply drv = msc(kMid, IPS_MSC_FID_OBJ_STD_R, 1);
	EXPECT_EQ(drv.hdr.cec, 0);
	EXPECT_EQ(drv.hdr.pll, 6);

	// The longest payload allowed. The factor 31 is odd, so the byte values (1, 32, 63, ...)
	// repeat only after 256 bytes and a shifted or cut echo shows up.
	std::vector<uint8_t> echo(IPS_MSC_PRO_PLL_MAX);
	for (size_t i = 0; i < echo.size(); i++)
		echo[i] = uint8_t(i * 31 + 1);
	MscReply e = msc(kMid, kExe, 125, echo);
	EXPECT_EQ(e.hdr.cec, 0);
	EXPECT_EQ(std::vector<uint8_t>(e.payload.begin(), e.payload.begin() + e.hdr.pll), echo);

	// Three refusals, each with its own code: an object that does not exist, one that may not be
	// read, and one that cannot be executed.
	EXPECT_EQ(msc(kMid, IPS_MSC_FID_OBJ_STD_R, 9).hdr.cec, IPS_MSC_CEC_OBJ_NOT_EXIST);
	EXPECT_EQ(msc(kMid, IPS_MSC_FID_OBJ_STD_R, 50).hdr.cec, IPS_MSC_CEC_ACCESS_DENIED);
	EXPECT_EQ(msc(kMid, kExe, 6).hdr.cec, IPS_MSC_CEC_FID_NOT_SUPPORTED);
}

TEST_F(SysCamera, ReadsZoq0AndReportsARefusedSetting)
{
	startSys();
	MscReply mtu = msc(kMid, IPS_MSC_FID_OBJ_STD_R, 52);
	EXPECT_EQ(mtu.hdr.cec, 0);
	// Low byte first: 0x05dc is an MTU of 1500. The write below asks for 0x0578, which is 1400.
	EXPECT_EQ(std::vector<uint8_t>(mtu.payload.begin(), mtu.payload.begin() + mtu.hdr.pll),
		  (std::vector<uint8_t>{ 0xdc, 0x05 }));
	// the module runs without network privileges here: the kernel refuses
	EXPECT_EQ(msc(kMid, IPS_MSC_FID_OBJ_STD_W, 52, { 0x78, 0x05 }).hdr.cec,
		  IPS_MSC_CEC_SET_FAILED);
}

TEST_F(SysCamera, EmptyVersionFileEndsTheStart)
{
	// Replaces the version that SetUp() wrote and leaves the file empty.
	std::ofstream("/etc/vision-version", std::ios::trunc).close();
	// Not startSys(), which expects a registration; here the process has to end by itself with
	// status 1.
	ChildProcess &sys = startModule("sys", ZOQ_E2E_SYS, { "5" }, false);
	EXPECT_EQ(sys.wait(kMustCome), 1);
	EXPECT_NE(sys.stderrText().find("Terminate Process: moduleInit"), std::string::npos);
}

TEST_F(SysCamera, LogLevelAboveFiveIsRefused)
{
	// One above the highest level accepted; the usage text goes to stdout and the error to stderr.
	ChildProcess &sys = startTool("sys", ZOQ_E2E_SYS, { "6" });
	EXPECT_EQ(sys.wait(kMustCome), 1);
	EXPECT_NE(sys.stdoutText().find("Available argument: Logging Level [0-5]"),
		  std::string::npos);
	EXPECT_NE(sys.stderrText().find("Invalid command line argument"), std::string::npos);
}

TEST_F(SysCamera, ProcessExitEndsTheModuleAndRemovesItsQueue)
{
	ChildProcess &sys = startSys();
	EXPECT_TRUE(stopAll());
	EXPECT_EQ(sys.wait(1s), 0);
	EXPECT_NE(sys.stdoutText().find("IPS Module SYS[1] exit"), std::string::npos);
	// Looked up only after the process has ended, as removing the queue is part of its exit.
	EXPECT_TRUE(queueprobe::missing(IPS_MQ_NAME_RX_SYS));
}

// Unlike the jobs module, the system module only logs a failed exit step
// and goes on: its queue is still removed and it ends as usual.
TEST_F(SysCamera, FailedUnregisterAtExitIsLoggedAndTheExitGoesOn)
{
	ChildProcess &sys = startSys();
	exitWithBrokerJammed(*mbr, IPS_MQ_NAME_RX_SYS);

	EXPECT_EQ(sys.wait(kMustCome), 0);
	// The logged text names the exit step that failed.
	EXPECT_NE(sys.stderrText().find("moduleExit(ipsModuleUnregister)"), std::string::npos)
		<< sys.stderrText();
	// This text accompanies exit status 1 when the start fails; here it must be absent, and the
	// status is 0.
	EXPECT_EQ(sys.stderrText().find("Terminate Process"), std::string::npos);
	EXPECT_NE(sys.stdoutText().find("IPS Module SYS[1] exit"), std::string::npos);
	EXPECT_TRUE(queueprobe::missing(IPS_MQ_NAME_RX_SYS));
	mbr->kill();
}

} // namespace
