// Registration, EWM registers and fieldbus log entries as the broker
// receives them on a real /RXMQ_MBR.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ips_lib_data.h"
#include "ips_lib_testing.h"
#include "lib_fixture.h"
#include "queue_helpers.h"
#include "stderr_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the messages a module sends to the broker by reading them raw from a real queue and
// comparing them with hand-built bytes. The fixture opens a second, write-only handle to that
// queue and gives it to the library as the broker's, so whatever the library sends can be taken
// from mbr. The queue holds only four messages, which lets a test provoke a time-out by filling
// it. Register tests also follow the module status, which has one bit for each register that is
// not zero.
Bytes ewmSet(uint8_t txMid, uint64_t value, uint8_t reg)
{
	Bytes b = {0, 0, 0, 0, 8, 1, txMid, 0};
	for (int i = 0; i < 8; i++)
		b.push_back(static_cast<uint8_t>(value >> (8 * i)));
	b.push_back(reg);
	return b;
}

// A module (JOBS, id 5) whose broker queue is a real queue of the test.
class Reports : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(0, configureLib(1, "JOBS", 5));
		ASSERT_NE((mqd_t)-1, mbr.q());
		// The library gets a handle of its own, separate from the one mbr reads with, and TearDown
		// closes it. Channel setup comes last because it needs this handle.
		writer = mq_open(IPS_MQ_NAME_RX_MBR, O_WRONLY);
		ASSERT_NE((mqd_t)-1, writer);
		ASSERT_EQ(0, setupStartedLib(writer));
	}
	void TearDown() override { mq_close(writer); }

	TestQueue mbr{IPS_MQ_NAME_RX_MBR, 4};
	mqd_t writer = (mqd_t)-1;
};

TEST_F(Reports, RegisterSendsIdLengthAndPaddedName)
{
	unsigned prio = 0;
	// The payload is the name length 10, a zero byte and the name in a field of 12 bytes, here
	// padded with two zeros: 8 + 2 + 12 = 22 bytes.
	ASSERT_EQ(0, ipsModuleRegister(5, "/RXMQ_JOBS"));
	EXPECT_EQ((Bytes{0, 0, 0, 0, 6, 1, 5, 0, 10, 0, '/', 'R', 'X', 'M', 'Q', '_', 'J',
			 'O', 'B', 'S', 0, 0}),
		  mbr.takeRaw(&prio));
	EXPECT_EQ(1u, prio);

	// A name of 12 characters fills the field and leaves no room for a closing zero, so a reader
	// has to rely on the length.
	ASSERT_EQ(0, ipsModuleRegister(5, "/RXMQ_HTTPDB"));
	EXPECT_EQ((Bytes{0, 0, 0, 0, 6, 1, 5, 0, 12, 0, '/', 'R', 'X', 'M', 'Q', '_', 'H',
			 'T', 'T', 'P', 'D', 'B'}),
		  mbr.takeRaw());

	// Unregistering sends only a header; the module id stands in its sender byte.
	ASSERT_EQ(0, ipsModuleUnregister(5));
	EXPECT_EQ((Bytes{0, 0, 0, 0, 7, 1, 5, 0}), mbr.takeRaw(&prio));
	EXPECT_EQ(1u, prio);
}

TEST_F(Reports, RegisterRefusesBadIdOrNameAndWarnsOnAlienId)
{
	// Each case breaks one rule: an id above 15, a name too short, a name too long.
	struct Case {
		unsigned id;
		const char *name;
		const char *log;
	} cases[] = {
		{16, "/RXMQ_JOBS", "ipsModuleRegister(Invalid IPS Module ID: 16) \n"},
		{5, "/RXMQ_AB", "ipsModuleRegister(Invalid MQ Name length: 8) \n"},
		{5, "/RXMQ_ABCDEFG", "ipsModuleRegister(Invalid MQ Name length: 13) \n"},
	};
	for (const Case &c : cases) {
		StreamCapture err;
		EXPECT_EQ(1, ipsModuleRegister(c.id, c.name));
		std::string log = err.take();
		EXPECT_NE(std::string::npos, log.find(c.log)) << log;
	}
	StreamCapture err;
	EXPECT_EQ(1, ipsModuleUnregister(16));
	EXPECT_NE(std::string::npos,
		  err.take().find("ipsModuleUnregister(Invalid IPS Module ID: 16) \n"));
	EXPECT_EQ(0, mbr.pending());

	// The warning below is logged at level 2, which the fixture's level 1 would hide.
	ASSERT_EQ(0, configureLib(2, "JOBS", 5));
	ASSERT_EQ(0, setupStartedLib(writer));
	// The id 3 differs from the configured 5. That only causes a warning: the message is sent and
	// carries the 3 that was passed in.
	EXPECT_EQ(0, ipsModuleRegister(3, "/RXMQ_HTTPDB"));
	std::string log = err.take();
	EXPECT_NE(std::string::npos,
		  log.find("<4>[")) << log;
	EXPECT_NE(std::string::npos, log.find(":JOBS]:ipsModuleRegister(Alien IPS moduleId: 3) \n"));
	EXPECT_EQ(3, mbr.takeRaw().at(6));
}

TEST_F(Reports, EwmBitSetTwiceSendsOnceAndSetsStatus)
{
	ASSERT_EQ(0, ipsEwmRegisterSet(0, 6, 1));
	ASSERT_EQ(0, ipsEwmRegisterSet(0, 6, 1));
	// The message holds the whole register, not the bit number: bit 6 gives 0x40. The repeated
	// call changed nothing, so no second message follows.
	EXPECT_EQ(ewmSet(5, 0x40, 0), mbr.takeRaw());
	EXPECT_EQ(0, mbr.pending());
	EXPECT_EQ(0x01, ipsGetModuleStatus());
	EXPECT_EQ(0x40u, ipsEwmRegisterGet(0));

	ASSERT_EQ(0, ipsEwmRegisterSet(2, 0, 1));
	EXPECT_EQ(ewmSet(5, 1, 2), mbr.takeRaw());
	// Register 0 accounts for bit 0 and register 2 for bit 2 of the status, together 0x05.
	EXPECT_EQ(0x05, ipsGetModuleStatus());

	// clearing a clear bit sends nothing
	ASSERT_EQ(0, ipsEwmRegisterSet(1, 3, 0));
	EXPECT_EQ(0, mbr.pending());
}

TEST_F(Reports, EwmBit63SetAndClearedSendsValueAndThenZero)
{
	StreamCapture err;
	// The highest bit proves that the shift is done in 64 bits; a 32-bit one would lose it.
	ASSERT_EQ(0, ipsEwmRegisterSet(0, 63, 1));
	EXPECT_EQ(ewmSet(5, 0x8000000000000000ull, 0), mbr.takeRaw());
	EXPECT_EQ(0x01, ipsGetModuleStatus());
	std::string log = err.take();
	EXPECT_NE(std::string::npos,
		  log.find(":JOBS]:ipsEwmRegisterSet(SET EWM Register[0].bit:63  Modul Status:1) \n"))
		<< log;

	ASSERT_EQ(0, ipsEwmRegisterSet(0, 63, 0));
	EXPECT_EQ(ewmSet(5, 0, 0), mbr.takeRaw());
	EXPECT_EQ(0x00, ipsGetModuleStatus());

	// clearing a bit is reported at level 4 only
	ASSERT_EQ(0, configureLib(4, "JOBS", 5));
	ASSERT_EQ(0, setupStartedLib(writer));
	ASSERT_EQ(0, ipsEwmRegisterSet(1, 2, 1));
	mbr.takeRaw();
	// Drops the line about setting the bit, so that the checks below see only the one about
	// clearing it.
	err.take();
	ASSERT_EQ(0, ipsEwmRegisterSet(1, 2, 0));
	mbr.takeRaw();
	log = err.take();
	EXPECT_NE(std::string::npos,
		  log.find("<6>[")) << log;
	EXPECT_NE(std::string::npos,
		  log.find(":JOBS]:ipsEwmRegisterSet(CLR EWM Register[1].bit:2  Modul Status:0) \n"))
		<< log;
}

TEST_F(Reports, EwmClearingOneOfTwoBitsKeepsStatus)
{
	ASSERT_EQ(0, ipsEwmRegisterSet(1, 0, 1));
	ASSERT_EQ(0, ipsEwmRegisterSet(1, 9, 1));
	ASSERT_EQ(0, ipsEwmRegisterSet(1, 0, 0));
	// The first two messages, with the values 0x1 and 0x201, are skipped; the third shows what is
	// left after bit 0 was cleared.
	mbr.takeRaw();
	mbr.takeRaw();
	EXPECT_EQ(ewmSet(5, 0x200, 1), mbr.takeRaw());
	// Register 1 still holds bit 9, so its status bit has to stay set.
	EXPECT_EQ(0x02, ipsGetModuleStatus());
}

TEST_F(Reports, EwmRefusesRegisterAboveTwoAndBitAboveSixtyThree)
{
	// Register 3 and bit 64 are the first values beyond the limits. Such a call must leave
	// registers, status and queue untouched.
	EXPECT_EQ(1, ipsEwmRegisterSet(3, 0, 1));
	EXPECT_EQ(1, ipsEwmRegisterSet(0, 64, 1));
	EXPECT_EQ(1, ipsEwmRegisterClr(3));
	// Reading an invalid register gives 0, the same as an empty one, so a caller cannot tell them
	// apart by the value.
	EXPECT_EQ(0u, ipsEwmRegisterGet(3));
	EXPECT_EQ(0u, ipsEwmRegisterGet(0));
	EXPECT_EQ(0, ipsGetModuleStatus());
	EXPECT_EQ(0, mbr.pending());
}

TEST_F(Reports, EwmRegisterWhoseSendFailedIsSentAgainOnNextCall)
{
	// fill the broker queue so that the send times out
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(0, mbr.putRaw(rawMsg(IPS_EVENT_TYPE_APPLY_VP, 8)));
	StreamCapture err;
	EXPECT_EQ(1, ipsEwmRegisterSet(0, 1, 1));
	EXPECT_NE(std::string::npos,
		  err.take().find("sendIpsMsg(ipsEwmRegisterSet.error(Connection timed out)) \n"));
	EXPECT_EQ(0x01, ipsGetModuleStatus());	// the change stays in effect
	EXPECT_EQ(0x2u, ipsEwmRegisterGet(0));
	// Removes the four filler messages, so the next one taken is the repeated register message.
	while (mbr.pending())
		mbr.takeRaw();

	// the same bit again changes nothing, but the broker has not heard it
	EXPECT_EQ(0, ipsEwmRegisterSet(0, 1, 1));
	EXPECT_EQ(ewmSet(5, 0x2, 0), mbr.takeRaw());
	// now in step: no further message
	EXPECT_EQ(0, ipsEwmRegisterSet(0, 1, 1));
	EXPECT_EQ(0, mbr.pending());
	// other registers are not affected by the dirty mark
	EXPECT_EQ(0, ipsEwmRegisterSet(1, 1, 0));
	EXPECT_EQ(0, mbr.pending());
}

TEST_F(Reports, EwmValuesOfConcurrentSettersArriveInOrder)
{
	// Nobody reads while the threads run, so the queue must hold all 64 messages; the fixture's
	// queue of four would cause time-outs.
	TestQueue big("/RXMQ_EWM", 200);
	mqd_t w = mq_open("/RXMQ_EWM", O_WRONLY);
	ASSERT_NE((mqd_t)-1, w);
	// Redirects the library's broker handle directly, leaving the rest of the setup as it is.
	ipsGetLibData()->mbrRxMq = w;

	std::vector<std::thread> threads;
	for (unsigned t = 0; t < 4; t++)
		threads.emplace_back([t] {
			// Each thread has 16 bits of its own, thread 2 for example 32 to 47, so the 64 calls
			// set 64 different bits and each one causes a message.
			for (unsigned b = 0; b < 16; b++)
				ipsEwmRegisterSet(0, t * 16 + b, 1);
		});
	for (auto &th : threads)
		th.join();

	// every value received holds all bits of the one before it
	uint64_t last = 0;
	int count = 0;
	while (big.pending()) {
		Bytes m = big.takeRaw();
		ASSERT_EQ(17u, m.size());
		uint64_t v = 0;
		for (int i = 0; i < 8; i++)
			v |= static_cast<uint64_t>(m[8 + i]) << (8 * i);
		// Bits are only ever set here, so a value lacking an earlier bit would mean that an older
		// state was sent after a newer one.
		EXPECT_EQ(last, v & last) << std::hex << last << " then " << v;
		last = v;
		count++;
	}
	EXPECT_EQ(64, count);
	EXPECT_EQ(~0ull, last);
	mq_close(w);
}

TEST_F(Reports, EwmRegisterClrSendsIndexAndClearsStatus)
{
	// At level 4 both lines about clearing are visible, one with the module status and one
	// without.
	ASSERT_EQ(0, configureLib(4, "JOBS", 5));
	ASSERT_EQ(0, setupStartedLib(writer));
	ASSERT_EQ(0, ipsEwmRegisterSet(2, 5, 1));
	mbr.takeRaw();
	unsigned prio = 0;
	StreamCapture err;
	ASSERT_EQ(0, ipsEwmRegisterClr(2));
	// Clearing a register has its own message type 9, whose single payload byte is the register
	// index rather than a value.
	EXPECT_EQ((Bytes{0, 0, 0, 0, 9, 1, 5, 0, 2}), mbr.takeRaw(&prio));
	EXPECT_EQ(1u, prio);
	EXPECT_EQ(0u, ipsEwmRegisterGet(2));
	EXPECT_EQ(0, ipsGetModuleStatus());
	std::string log = err.take();
	EXPECT_NE(std::string::npos,
		  log.find("<3>[")) << log;
	EXPECT_NE(std::string::npos,
		  log.find(":JOBS]:ipsEwmRegisterClr(CLR EWM Register[2]=0  Modul Status:0) \n"))
		<< log;
	EXPECT_NE(std::string::npos,
		  log.find(":JOBS]:ipsEwmRegisterClr(CLR EWM Register[2]) \n"))
		<< log;
}

TEST_F(Reports, PlkLogFamilyBuildsEntriesByteExact)
{
	// Payload layout: entry type in bytes 0 and 1, error code in 2 and 3, time stamp in 4 to 11,
	// then subdevice, a severity and domain byte, info1 and info2, lowest byte first. Error code
	// 1000 is 0x03E8 and appears as E8 03.
	struct Case {
		int (*send)();
		Bytes payload;	// the 20-byte entry
	} cases[] = {
		{[] { return ipsPlkLogError(5, 1000, 0x1234, 0xA1B2C3D4u); },
		 {0, 0, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0xC3, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1}},
		{[] { return ipsPlkLogWarning(1, 2, 3, 4); },
		 {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x83, 3, 0, 4, 0, 0, 0}},
		{[] { return ipsPlkLogInfo(255, 65535, 0, 0); },
		 {0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0x43, 0, 0, 0, 0, 0, 0}},
		{[] { return ipsPlkLog(2, 70, 9, 7, 0, 0); },
		 {0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0x86, 0, 0, 0, 0, 0, 0}},
		{[] { return ipsPlkLogSev(1, 0, 0, 0, 0); },
		 {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x43, 0, 0, 0, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		unsigned prio = 0;
		ASSERT_EQ(0, c.send());
		Bytes expect = {0, 0, 0, 0, 12, 1, 5, 0};
		expect.insert(expect.end(), c.payload.begin(), c.payload.end());
		EXPECT_EQ(expect, mbr.takeRaw(&prio));
		EXPECT_EQ(1u, prio);
	}
}

TEST_F(Reports, PlkLogEntrySendsCompleteEntryUnchanged)
{
	IpsPlkLogEntry e;
	std::memset(&e, 0, sizeof(e));
	// The fields are chosen so that the bytes on the queue count from 1 to 20, apart from the
	// first two pairs, which are swapped. A field that moved or changed its byte order shows up at
	// once.
	e.entryType = 0x0102;
	e.errorCode = 0x0304;
	e.timeStamp = 0x0C0B0A0908070605ull;
	e.subdevice = 0x0D;
	e.sevDomain = 0x0E;
	e.info1 = 0x100F;
	e.info2 = 0x14131211;
	ASSERT_EQ(0, ipsPlkLogEntry(&e));
	Bytes expect = {0, 0, 0, 0, 12, 1, 5, 0};
	for (uint8_t i = 1; i <= 20; i++)
		expect.push_back(i == 1 ? 2 : i == 2 ? 1 : i == 3 ? 4 : i == 4 ? 3 : i);
	EXPECT_EQ(expect, mbr.takeRaw());

	StreamCapture err;
	// Four messages fill the queue, so the next log entry times out. The error names ipsPlkLog
	// although ipsPlkLogInfo was called.
	for (int i = 0; i < 4; i++)
		ASSERT_EQ(0, mbr.putRaw(rawMsg(IPS_EVENT_TYPE_APPLY_VP, 8)));
	EXPECT_EQ(1, ipsPlkLogInfo(0, 0, 0, 0));
	EXPECT_NE(std::string::npos,
		  err.take().find("sendIpsMsg(ipsPlkLog.error(Connection timed out)) \n"));
}

} // namespace
