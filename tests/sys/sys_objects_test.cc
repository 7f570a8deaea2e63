// The system module's information objects through its receive path.
#include <algorithm>
#include <cmath>
#include <vector>

#include "fake_loadavg.h"
#include "sys_fixture.h"

using modtest::Answer;
using modtest::Payload;
using modtest::le16;

// Sends requests to the system objects and checks the completion code and payload bytes of the
// answers. What the module would read from the host is replaced: the tests write or unlink the
// version and temperature files and set the load average through the fakeLoadavg functions. Most
// requests go through call(), while the test with a small answer frame fills a request context by
// hand to choose its own buffer. The fixture resets the module's data and rebuilds the object
// table before each test, but not the load fake.
TEST_F(SysTest, ObjectTableRefusesMissingObjectsAndForbiddenFunctions)
{
	struct Case {
		uint8_t fid, oid, cec;
	} cases[] = {
		{ kRead, 9, IPS_MSC_CEC_OBJ_NOT_EXIST },
		{ kRead, 126, IPS_MSC_CEC_OBJ_NOT_EXIST },
		{ kWrite, SYS_OID_PCIE_DRV_VER, IPS_MSC_CEC_ACCESS_DENIED },
		{ kRead, SYS_OID_ETH_FIRST + SYS_ETH_GATEWAY, IPS_MSC_CEC_ACCESS_DENIED },
		{ kExec, SYS_OID_CAMERA_NAME, IPS_MSC_CEC_ACCESS_DENIED },
		{ kRead, SYS_OID_REBOOT, IPS_MSC_CEC_ACCESS_DENIED },
	};
	for (const Case &c : cases) {
		Answer a = call(c.fid, c.oid, Payload().u32(1).u16(2));
		EXPECT_EQ(a.cec, c.cec) << "fid " << int(c.fid) << " oid " << int(c.oid);
		EXPECT_TRUE(a.payload.empty());
	}
	EXPECT_STREQ(sysData()->mscObj[50].name, "Ethernet Gateway IP Gateway");
	EXPECT_EQ(sysData()->mscObj[53].reserved, uint32_t(SYS_ETH_RUN_STATE));
}

TEST_F(SysTest, ReadsAndExecutesWithPayloadAnswerPayloadLength)
{
	// Object 50, the gateway, is absent because reading it is already denied by the table,
	// whatever the payload.
	const uint8_t readOids[] = { 0, 1, 2, 3, 4, 5, 6, 48, 49, 51, 52, 53 };
	for (uint8_t oid : readOids)
		EXPECT_EQ(call(kRead, oid, Payload().u8(0)).cec, IPS_MSC_CEC_INVALID_PAYLOAD_LEN)
			<< "oid " << int(oid);
	const uint8_t exeOids[] = { 4, 5, 6, 7, 8 };
	for (uint8_t oid : exeOids)
		EXPECT_EQ(call(kExec, oid, Payload().u8(0)).cec, IPS_MSC_CEC_INVALID_PAYLOAD_LEN)
			<< "oid " << int(oid);
	// An execute refused for its length must not have reached the restart call.
	EXPECT_EQ(sysPrivSnapshot().rebootCalls, 0);
}

TEST_F(SysTest, EmptyExecutesOfTemperatureAndLoadSucceedButSystemTimeIsUnsupported)
{
	EXPECT_EQ(call(kExec, SYS_OID_CPU_TEMP).cec, 0);
	EXPECT_EQ(call(kExec, SYS_OID_CPU_LOAD).cec, 0);
	// The code differs from the access-denied answer that executing the camera name gets, so the
	// two kinds of refusal stay distinguishable to the master.
	EXPECT_EQ(call(kExec, SYS_OID_SYSTEM_TIME).cec, IPS_MSC_CEC_FID_NOT_SUPPORTED);
}

TEST_F(SysTest, CameraNameStartsWithDefaultAndKeepsSixtyFourCharacters)
{
	Answer a = call(kRead, SYS_OID_CAMERA_NAME);
	ASSERT_EQ(a.cec, 0);
	std::string def = "Z&Q Vision System";
	// The answer is a 16-bit length followed by the characters, with no terminator; here 17 and
	// then 17 bytes.
	EXPECT_EQ(le16(a.payload), def.size());
	EXPECT_EQ(std::string(a.payload.begin() + 2, a.payload.end()), def);

	// 64 characters is the longest name accepted. The distinct first and last characters reveal a
	// name that was cut or shifted, and the answer has 2 + 64 = 66 bytes.
	std::string name64(64, 'n');
	name64[0] = 'A';
	name64[63] = 'Z';
	EXPECT_EQ(call(kWrite, SYS_OID_CAMERA_NAME, Payload().u16(64).str(name64)).cec, 0);
	a = call(kRead, SYS_OID_CAMERA_NAME);
	ASSERT_EQ(a.payload.size(), 66u);
	EXPECT_EQ(le16(a.payload), 64);
	EXPECT_EQ(std::string(a.payload.begin() + 2, a.payload.end()), name64);
}

TEST_F(SysTest, CameraNameRefusesBadLengthsAndKeepsTheOldName)
{
	// A known name is stored first so that the read at the end can show that no refused write
	// changed it.
	ASSERT_EQ(call(kWrite, SYS_OID_CAMERA_NAME, Payload().u16(4).str("cam1")).cec, 0);
	struct Case {
		const char *what;
		Payload p;
		// Two rules give two codes: a prefix that is missing or disagrees with the bytes after it
		// is a payload length error, while a consistent length outside 1 to 64 is an invalid
		// value.
		uint8_t cec;
	} cases[] = {
		{ "65 characters", Payload().u16(65).str(std::string(65, 'x')),
		  IPS_MSC_CEC_INVALID_VALUE },
		{ "empty name", Payload().u16(0), IPS_MSC_CEC_INVALID_VALUE },
		{ "prefix longer than payload", Payload().u16(10).str("short"),
		  IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "prefix shorter than payload", Payload().u16(3).str("longer"),
		  IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "no prefix", Payload().u8(3), IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
	};
	for (const Case &c : cases)
		EXPECT_EQ(call(kWrite, SYS_OID_CAMERA_NAME, c.p).cec, c.cec) << c.what;
	Answer a = call(kRead, SYS_OID_CAMERA_NAME);
	EXPECT_EQ(std::string(a.payload.begin() + 2, a.payload.end()), "cam1");
}

TEST_F(SysTest, VersionsAnswerThreeSixteenBitNumbers)
{
	// Only the three leading numbers count; the text from "-rc" on must not disturb them.
	writeFile(SYS_VERSION_FILE, "4.17.2-rc.1+build7\n");
	ASSERT_EQ(read_and_store_linux_version(), 0);

	Answer drv = call(kRead, SYS_OID_PCIE_DRV_VER);
	EXPECT_EQ(drv.payload, (std::vector<uint8_t>{ 0, 0, 0xc8, 0x02, 3, 0 }));	// 0.712.3
	Answer lnx = call(kRead, SYS_OID_LINUX_VER);
	EXPECT_EQ(lnx.payload, (std::vector<uint8_t>{ 4, 0, 17, 0, 2, 0 }));
	Answer qv = call(kRead, SYS_OID_REQ_QV_VER);
	// This version is answered as two numbers, 1 and 0, in four bytes, unlike the two above with
	// three numbers each.
	EXPECT_EQ(qv.payload, (std::vector<uint8_t>{ 1, 0, 0, 0 }));
}

TEST_F(SysTest, LinuxVersionFileMustHoldAVersion)
{
	// Empty text, blanks only and text without a leading number all give 1, as does the missing
	// file below.
	const char *bad[] = { "", "   \n", "not*a*version\n" };
	for (const char *text : bad) {
		writeFile(SYS_VERSION_FILE, text);
		EXPECT_EQ(read_and_store_linux_version(), 1) << '"' << text << '"';
	}
	::unlink(SYS_VERSION_FILE);
	EXPECT_EQ(read_and_store_linux_version(), 1);
}

TEST_F(SysTest, TemperatureRoundsHalvesAwayFromZero)
{
	struct Case {
		const char *milli;
		// The expected byte is the low byte of the answer's signed degrees. -2500 is -2.5 degrees
		// and rounds to -3, which is 0xFD, while -2499 rounds to -2, which is 0xFE. The last case
		// has no newline.
		uint8_t degrees;
	} cases[] = {
		{ "42499\n", 42 }, { "42500\n", 43 }, { "-2500\n", 0xFD }, { "-2499\n", 0xFE },
		{ "0\n", 0 },      { "85000", 85 },
	};
	for (const Case &c : cases) {
		writeFile(SYS_THERMAL_FILE, c.milli);
		Answer a = call(kRead, SYS_OID_CPU_TEMP);
		ASSERT_EQ(a.cec, 0) << c.milli;
		EXPECT_EQ(a.payload, (std::vector<uint8_t>{ 0, 0, 0, c.degrees })) << c.milli;
	}
}

TEST_F(SysTest, UnreadableTemperatureAnswersGetFailed)
{
	writeFile(SYS_THERMAL_FILE, "hot\n");
	Answer a = call(kRead, SYS_OID_CPU_TEMP);
	EXPECT_EQ(a.cec, IPS_MSC_CEC_GET_FAILED);
	EXPECT_TRUE(a.payload.empty());
	::unlink(SYS_THERMAL_FILE);
	EXPECT_EQ(call(kRead, SYS_OID_CPU_TEMP).cec, IPS_MSC_CEC_GET_FAILED);
}

// The byte is the load per core times 32, cut to an integer and kept modulo 256. 1.5 on 2 cores
// gives 0.75 * 32 = 24, or 0x18. 7.99 gives 255.68 and is cut to 0xFF, and from 8.0 on the value
// wraps: 9.5 gives 304 - 256 = 48, or 0x30. The 1e12 case has a product too large for 32 bits.
TEST(SysLoadByte, ThreeIntegerAndFiveFractionBitsPerCore)
{
	struct Case {
		double load;
		unsigned cpus;
		uint8_t byte;
	} cases[] = {
		{ 0.25, 2, 0x04 }, { 1.5, 2, 0x18 }, { 1.0, 1, 0x20 },  { 7.99, 1, 0xFF },
		{ 8.0, 1, 0x00 },  { 9.5, 1, 0x30 }, { 0.0, 4, 0x00 },  { 1e12, 1, 0x00 },
	};
	for (const Case &c : cases)
		EXPECT_EQ(sysLoadByte(c.load, c.cpus), c.byte) << c.load << "/" << c.cpus;
}

TEST_F(SysTest, LoadAnswersFifteenAndOneMinuteBytes)
{
	fakeLoadavgSet(1.5, 1.0, 0.25);
	Answer a = call(kRead, SYS_OID_CPU_LOAD);
	ASSERT_EQ(a.cec, 0);
	// With the fixture's 2 CPUs, 0.25 becomes 4 and 1.5 becomes 24. The middle value, 1.0, would
	// give 0x10 and must not appear.
	EXPECT_EQ(a.payload, (std::vector<uint8_t>{ 0, 0, 0x04, 0x18 }));
}

TEST_F(SysTest, UnreadableLoadAnswersGetFailed)
{
	// -1 is getloadavg's failure result; 0 and 2 mean fewer samples than the three needed, which
	// must also fail rather than answer partial data.
	for (int n : { -1, 0, 2 }) {
		fakeLoadavgSet(1.5, 1.0, 0.25);
		fakeLoadavgAnswerCount(n);
		Answer a = call(kRead, SYS_OID_CPU_LOAD);
		EXPECT_EQ(a.cec, IPS_MSC_CEC_GET_FAILED) << n;
		EXPECT_TRUE(a.payload.empty()) << n;
	}
	// The fake's count lies outside the fixture's reset, so it is put back for later tests.
	fakeLoadavgAnswerCount(3);
}

TEST_F(SysTest, EchoAnswersThePayloadByteForByte)
{
	// The sizes run from an empty payload to the largest one. The byte pattern repeats only after
	// 256 bytes, so shifted or swapped data shows.
	for (size_t n : { size_t(0), size_t(1), size_t(977), size_t(IPS_MSC_PRO_PLL_MAX) }) {
		std::vector<uint8_t> bytes(n);
		for (size_t i = 0; i < n; i++)
			bytes[i] = static_cast<uint8_t>(i * 7 + 3);
		Answer a = call(kExec, SYS_OID_ECHO, Payload().bytes(bytes));
		EXPECT_EQ(a.cec, 0) << n;
		EXPECT_EQ(a.payload, bytes) << n;
	}
}

TEST_F(SysTest, EchoIntoASmallerAnswerFrameAnswersPayloadLength)
{
	// An answer frame of 64 bytes (56 of payload) behind a full request frame.
	std::vector<uint8_t> small(64, 0);
	IpsComBuf txBuf{ 0, 0, static_cast<uint32_t>(small.size()), small.data() };
	// 57 bytes are one more than the 64 - 8 = 56 that fit behind the header of the small frame.
	bench.putRequest(kExec, SYS_OID_ECHO, Payload().str(std::string(57, 'e')));
	MscReqCtx ctx;
	ipsMscReqInit(&ctx);
	ctx.pRxBuf = &bench.mscDir[IPS_COM_F2C].buf[0];
	ctx.pTxBuf = &txBuf;
	ASSERT_EQ(ipsMscHeaderDecode(&ctx.hdr, ctx.pRxBuf), 0);
	// The dispatcher returns 0 even for a refused request; the refusal is found in ctx.cec.
	ASSERT_EQ(ipsMscCmdDispatcher(&ctx, sysData()->mscObj), 0);
	EXPECT_EQ(ctx.cec, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
	EXPECT_EQ(ctx.tx.pos, 0u);
	// No byte of the payload may have been copied before the length was refused.
	EXPECT_EQ(std::count(small.begin() + 8, small.end(), 'e'), 0);

	bench.putRequest(kExec, SYS_OID_ECHO, Payload().str(std::string(56, 'e')));
	// The context still holds the code of the refused request, so it is initialised again before
	// reuse.
	ipsMscReqInit(&ctx);
	ctx.pRxBuf = &bench.mscDir[IPS_COM_F2C].buf[0];
	ctx.pTxBuf = &txBuf;
	ASSERT_EQ(ipsMscHeaderDecode(&ctx.hdr, ctx.pRxBuf), 0);
	ASSERT_EQ(ipsMscCmdDispatcher(&ctx, sysData()->mscObj), 0);
	EXPECT_EQ(ctx.cec, 0u);
	EXPECT_EQ(ctx.tx.pos, 56u);
}
