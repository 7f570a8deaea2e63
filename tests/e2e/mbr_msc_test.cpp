// The broker routes MSC frames of the FPGA model and answers the ones it
// cannot route with its own completion codes.
#include <csignal>
#include <cstring>

#include "mbr_fixture.h"

namespace {

using namespace e2e;

// Sends MSC frames as the FPGA and checks the broker's answers: echoes from its own object and
// from a registered module, completion codes for frames it cannot route, and recovery of a frame
// whose event was lost. Most requests go through msc(), which posts and waits for the answer; the
// lost-event test splits these steps to act on the broker in between. Refusals and the recovery
// end with another echo, proving that the channel still works.
class Broker : public BrokerCamera {};

std::vector<uint8_t> pattern(size_t n)
{
	std::vector<uint8_t> v(n);
	// The factor 13 is odd, so the values (5, 18, 31, ...) repeat only after 256 bytes, and a
	// shifted or truncated copy shows up in the comparison.
	for (size_t i = 0; i < n; i++)
		v[i] = (uint8_t)(i * 13 + 5);
	return v;
}

TEST_F(Broker, EchoObjectAnswersWithTheRequestPayload)
{
	// The sizes run from an empty payload to the largest accepted one; 16377, one byte more, is
	// refused as an invalid PLL below.
	for (size_t n : { 0u, 1u, 700u, 16376u }) {
		auto payload = pattern(n);
		MscReply r = msc(0, 15, 125, payload);

		ASSERT_EQ(r.rc, 0) << "no answer for " << n << " bytes";
		EXPECT_EQ(r.hdr.cec, 0);
		EXPECT_EQ(r.hdr.pll, n);
		EXPECT_EQ(r.payload, payload);
		// The descriptor counts the 8 header bytes as well, so 700 payload bytes give a frame
		// length of 708.
		EXPECT_EQ(r.hdr.descWord >> ZPD_DESC_LEN_SHIFT, n + 8) << "frame length";
		EXPECT_EQ(r.hdr.descWord & (ZPD_DESC_OWNER | ZPD_DESC_ERROR), 0u);
	}
}

TEST_F(Broker, EchoThroughARegisteredModule)
{
	startRegistered("SYS", 1);
	auto payload = pattern(300);
	MscReply r = msc(1, 13, 125, payload);

	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.hdr.cec, 0);
	EXPECT_EQ(r.payload, payload);
}

// One refused request: where it is addressed, the completion code expected back and the text the
// broker must log. A pll of -1 leaves the length field to match the real payload, while another
// value is put in the header as it stands, so a length can be claimed that was never sent.
struct Unroutable {
	const char *name;
	uint8_t mid, fid, oid;
	int32_t pll;
	uint8_t cec;
	const char *logText;
};

class BrokerRefuses : public Broker, public ::testing::WithParamInterface<Unroutable> {};

TEST_P(BrokerRefuses, FrameWithItsCompletionCode)
{
	const Unroutable &c = GetParam();
	MscReply r = msc(c.mid, c.fid, c.oid, {}, c.pll);

	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.hdr.cec, c.cec);
	EXPECT_EQ(r.hdr.pll, 0);
	EXPECT_TRUE(mbr->waitForStderr(c.logText, kMustCome)) << c.logText;
	// the channel goes on serving
	EXPECT_EQ(msc(0, 15, 125, { 1, 2, 3 }).hdr.cec, 0);
}

INSTANTIATE_TEST_SUITE_P(
	Mbr, BrokerRefuses,
	::testing::Values(Unroutable{ "UnregisteredModule", 3, 1, 0, -1, 2, "IPSM 3 not registered" },
			  Unroutable{ "MidAbove15", 20, 1, 0, -1, 2, "Invalid MID" },
			  Unroutable{ "PllAboveMaximum", 0, 15, 125, 16377, 5, "Invalid PLL" },
			  Unroutable{ "MissingObject", 0, 1, 9, -1, 8, "Object 9 not exist)" }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(Broker, FrameWhoseEventByteWasDroppedIsStillAnswered)
{
	// the driver queues eight event bytes; with the broker stopped, eight
	// C2F events fill it and the request's own byte is dropped
	ASSERT_TRUE(mbr->stop());
	for (int i = 0; i < 8; i++)
		ASSERT_EQ(zfcRaise(ctl, ZPD_MSI_IMG_C2F), 0);
	// Posted without waiting, because the stopped broker cannot answer until SIGCONT; msc() would
	// block here.
	ZfcMscRequest req = {};
	uint8_t payload[3] = { 7, 8, 9 }, back[16];
	uint32_t slot;
	req.pid = 0xD00D;
	req.fid = 15;
	req.oid = 125;
	req.pll = -1;
	req.payload = payload;
	req.len = sizeof(payload);
	ASSERT_EQ(zfcMscPost(ctl, &req, &slot), 0);
	mbr->signal(SIGCONT);

	ZfcMscAnswer a = {};
	size_t len = 0;
	ASSERT_EQ(zfcMscAnswer(ctl, slot, kMustComeMs, &a, back, sizeof(back), &len), 0);
	// The pid is echoed, which ties this answer to the request posted above.
	EXPECT_EQ(a.pid, 0xD00Du);
	EXPECT_EQ(a.cec, 0);
	ASSERT_EQ(len, sizeof(payload));
	EXPECT_EQ(memcmp(back, payload, len), 0);
	EXPECT_TRUE(mbr->waitForStderr("hand-over pending without its event", kMustCome));
	// the channel keeps working afterwards
	EXPECT_EQ(msc(0, 15, 125, { 1 }).hdr.cec, 0);
	EXPECT_EQ(reg(ZPD_REG_MSC_F2C_HSH) & ZPD_HSH_ERROR, 0u);
}

TEST_F(Broker, StartsOnlyWithAnOperationalDriver)
{
	ASSERT_TRUE(stopAll());
	uint32_t now;
	// The error bit is set only after the first broker has ended, so the second one meets it at
	// start-up and must exit with 1.
	ASSERT_EQ(zfcRegWrite(ctl, ZPD_REG_CPU_CTRL, ZPD_CPU_CTRL_FATAL_ERROR,
			      ZPD_CPU_CTRL_FATAL_ERROR, &now), 0);
	ChildProcess &again = startModule("mbr2", ZOQ_E2E_MBR, { "5" }, false);
	auto status = again.wait(kMustCome);
	ASSERT_TRUE(status.has_value());
	EXPECT_EQ(*status, 1);
	EXPECT_NE(again.stderrText().find("Z&Q PCIe Driver is not operational"), std::string::npos);
	EXPECT_NE(again.stderrText().find("Terminate Process: moduleInit"), std::string::npos);
}

} // namespace
