// Fieldbus log entries submitted with zoq_ipsm_plog, read back and cleared
// by the FPGA model through the broker's "Logging Access" object.
#include <csignal>
#include <cstring>

#include "mbr_fixture.h"
#include "queue_probe.h"

extern "C" {
#include "ips_msg.h"
#include "ips_reg.h"
}

namespace {

using namespace e2e;

// Runs the plog tool as a separate process to submit entries to the broker, then acts as the FPGA
// and reads or clears them with MSC requests to module 0, object 1. The pending bit in the CPU
// control register tells whether entries are left, and the tests follow it through submit, read
// and clear. Two further tests check that the tool exits with 1 when the broker's queue is full or
// no broker runs.
class LogEntries : public BrokerCamera {
protected:
	int plog(const std::vector<std::string> &args, std::string *out = nullptr)
	{
		// The counter gives each run its own process name, as one test may start the tool several
		// times.
		ChildProcess &p = startTool("plog" + std::to_string(++runs), ZOQ_E2E_PLOG, args);
		auto st = p.wait(kMustCome);
		if (out)
			*out = p.stdoutText();
		// A tool still running after the wait gives -1, which differs from the 0 and 1 that the
		// tests expect.
		return st ? *st : -1;
	}
	bool pendingBit() { return reg(ZPD_REG_CPU_CTRL) & ZPD_CPU_CTRL_LOG_PENDING; }
	int runs = 0;
};

TEST_F(LogEntries, SubmittedEntriesAreReadBackOldestFirst)
{
	std::string out;
	ASSERT_EQ(plog({ "-v", "-c", "1000", "-s", "5", "-d", "3", "-l", "error", "-i", "beef",
			 "-a", "12345678" }, &out), 0);
	EXPECT_EQ(out, "ipsPlkLog(3, 3, 5, 1000, 0xbeef, 0x12345678)\n");
	ASSERT_EQ(plog({ "-c", "2000", "-s", "6", "-d", "63" }), 0);
	ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_LOG_PENDING, ZPD_CPU_CTRL_LOG_PENDING));

	MscReply r = msc(0, 1, 1);
	ASSERT_EQ(r.rc, 0);
	ASSERT_EQ(r.hdr.cec, 0);
	ASSERT_EQ(r.payload.size(), sizeof(IpsPlkLogEntry));
	IpsPlkLogEntry e;
	memcpy(&e, r.payload.data(), sizeof(e));
	EXPECT_EQ(e.errorCode, 1000);
	EXPECT_EQ(e.subdevice, 5);
	// Severity sits in the top two bits and the domain in the lower six: error is 3 and the domain
	// 3, so 3 << 6 | 3 = 0xC3.
	EXPECT_EQ(e.sevDomain, 0xC3);
	EXPECT_EQ(e.info1, 0xBEEF);
	EXPECT_EQ(e.info2, 0x12345678u);
	// Reading removes one entry, and the bit stays set because the second is still listed.
	EXPECT_TRUE(pendingBit());

	r = msc(0, 1, 1);
	ASSERT_EQ(r.rc, 0);
	memcpy(&e, r.payload.data(), sizeof(e));
	EXPECT_EQ(e.errorCode, 2000);
	// No -l was given here, so the severity is 1: 0x40 | 63 = 0x7F, with the domain at its six-bit
	// maximum.
	EXPECT_EQ(e.sevDomain, 0x40 | 63);
	EXPECT_FALSE(pendingBit());

	// An empty list answers with code 34 and no payload.
	r = msc(0, 1, 1);
	EXPECT_EQ(r.hdr.cec, 34);
	EXPECT_EQ(r.hdr.pll, 0);
}

TEST_F(LogEntries, WriteClearsTheList)
{
	ASSERT_EQ(plog({ "-c", "1", "-s", "1", "-d", "1" }), 0);
	ASSERT_EQ(plog({ "-c", "2", "-s", "1", "-d", "1" }), 0);
	ASSERT_TRUE(waitReg(ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_LOG_PENDING, ZPD_CPU_CTRL_LOG_PENDING));
	MscReply w = msc(0, 2, 1, { 0xAA, 0xBB });
	ASSERT_EQ(w.rc, 0);
	EXPECT_EQ(w.hdr.cec, 0);
	EXPECT_FALSE(pendingBit());
	EXPECT_EQ(msc(0, 1, 1).hdr.cec, 34);
}

TEST_F(LogEntries, ToolFailsWhenTheEntryCannotBeSubmitted)
{
	// a stopped broker leaves /RXMQ_MBR full
	ASSERT_TRUE(mbr->stop());
	// The queue can only be kept full while the broker is stopped, since a running one would drain
	// it.
	ASSERT_TRUE(queueprobe::fill(IPS_MQ_NAME_RX_MBR));

	EXPECT_EQ(plog({ "-c", "1", "-s", "1", "-d", "1" }), 1);
	mbr->signal(SIGCONT);
}

TEST_F(LogEntries, ToolFailsWithoutABroker)
{
	ASSERT_TRUE(stopAll());
	ChildProcess &p = startTool("plog-alone", ZOQ_E2E_PLOG, { "-c", "1", "-s", "1", "-d", "1" });
	auto st = p.wait(kMustCome);
	ASSERT_TRUE(st.has_value());
	EXPECT_EQ(*st, 1);
	EXPECT_NE(p.stderrText().find("Terminate Process: moduleInit"), std::string::npos);
}

} // namespace
