// The broker's MSC objects: "Logging Access" over the log list and the
// "Echo Test Object", served as the broker serves requests for module 0.
#include <cstring>

#include "broker_fixture.h"

namespace {

constexpr unsigned FID_R = IPS_MSC_FID_OBJ_STD_R;
constexpr unsigned FID_W = IPS_MSC_FID_OBJ_STD_W;
constexpr unsigned LOGGING = 1;
constexpr unsigned ECHO = 125;

// The fixed fields are nonzero so that a copy that loses part of the entry differs from the
// expected one.
IpsPlkLogEntry entry(uint16_t code)
{
	IpsPlkLogEntry e = {};

	e.errorCode = code;
	e.subdevice = 7;
	e.sevDomain = 0xC3;
	e.info2 = 0xA0B0C0D0u;
	return e;
}

class LogList : public BrokerFixture {
protected:
	// Module 4 is not registered in these tests; its log entries are expected in the list all the
	// same, unlike EWM values.
	void submit(uint16_t code)
	{
		IpsMsg m = {};

		m.hdr.eType = IPS_EVENT_TYPE_LOG_ENTRY;
		m.hdr.prior = 1;
		m.hdr.txMid = 4;
		m.logEntry.entry = entry(code);
		rxHandle(m, IPS_MSG_LEN_LOG_ENTRY);
	}

	// Reads one entry; the error code, or -1 for CEC 34.
	int readCode()
	{
		// A successful read also removes the entry, so successive calls walk through the list.
		Answer a = request(FID_R, LOGGING);

		if (a.cec == IPS_MSC_CEC_NO_LOG_ENTRY) {
			EXPECT_EQ(a.pll, 0);
			return -1;
		}
		EXPECT_EQ(a.cec, 0);
		EXPECT_EQ(a.pll, sizeof(IpsPlkLogEntry));
		IpsPlkLogEntry e, want = entry(0);
		memcpy(&e, a.payload.data(), sizeof(e));
		// Only the error code varies between entries. Taking it over from the answer lets the
		// comparison check all the other bytes, while the caller judges the code itself.
		want.errorCode = e.errorCode;
		EXPECT_EQ(memcmp(&e, &want, sizeof(e)), 0) << "entry not copied whole";
		return e.errorCode;
	}

	bool pendingBit() { return cpuCtrl() & ZPD_CPU_CTRL_LOG_PENDING; }
};

TEST_F(LogList, EntriesAreReadOldestFirstAndThePendingBitFollows)
{
	EXPECT_EQ(readCode(), -1);
	EXPECT_FALSE(pendingBit());

	submit(100);
	submit(200);
	submit(300);
	EXPECT_TRUE(pendingBit());
	EXPECT_EQ(readCode(), 100);
	EXPECT_EQ(readCode(), 200);
	// One entry is left at this point; the bit may clear only with the last one.
	EXPECT_TRUE(pendingBit());
	EXPECT_EQ(readCode(), 300);
	EXPECT_FALSE(pendingBit());
	EXPECT_EQ(readCode(), -1);
}

// The five payload bytes mean nothing to the object: the write itself clears both entries and the
// pending bit, and the answer carries no payload.
TEST_F(LogList, AWriteOfAnyPayloadEmptiesTheList)
{
	submit(1);
	submit(2);
	Answer a = request(FID_W, LOGGING, { 1, 2, 3, 4, 5 });
	EXPECT_EQ(a.cec, 0);
	EXPECT_EQ(a.pll, 0);
	EXPECT_FALSE(pendingBit());
	EXPECT_EQ(readCode(), -1);
}

TEST_F(LogList, AFullListDropsItsOldestEntriesAndCountsThem)
{
	// Codes run from 0 to MBR_LOG_LIST_MAX + 5. The six surplus entries push out codes 0 to 5,
	// which leaves 6 as the oldest.
	for (unsigned i = 0; i < MBR_LOG_LIST_MAX + 6; i++)
		submit((uint16_t)i);
	EXPECT_EQ(d->logCount, MBR_LOG_LIST_MAX);
	EXPECT_NE(takeLog().find("6 dropped so far"), std::string::npos);
	EXPECT_EQ(readCode(), 6);
}

struct FunctionCase {
	unsigned fid;
	unsigned oid;
	uint8_t cec;
};

class ObjectFunctions : public BrokerFixture,
			public ::testing::WithParamInterface<FunctionCase> {};

// Each request goes out without payload, and a refusal must come back without one too.
TEST_P(ObjectFunctions, AnswerWithTheirCompletionCode)
{
	Answer a = request(GetParam().fid, GetParam().oid);
	EXPECT_EQ(a.cec, GetParam().cec);
	EXPECT_EQ(a.pll, 0);
}

// The same function can fail differently by object: a standard read is denied on the echo object,
// but object 2 does not exist at all.
INSTANTIATE_TEST_SUITE_P(
	BrokerObjects, ObjectFunctions,
	::testing::Values(FunctionCase{ IPS_MSC_FID_FILE_NOTIFY, LOGGING, IPS_MSC_CEC_FID_NOT_SUPPORTED },
			  FunctionCase{ IPS_MSC_FID_OBJ_SEQ_R, LOGGING, IPS_MSC_CEC_ACCESS_DENIED },
			  FunctionCase{ 15, LOGGING, IPS_MSC_CEC_ACCESS_DENIED },
			  FunctionCase{ FID_R, ECHO, IPS_MSC_CEC_ACCESS_DENIED },
			  FunctionCase{ FID_R, 2, IPS_MSC_CEC_OBJ_NOT_EXIST }),
	[](const auto &info) {
		return "Oid" + std::to_string(info.param.oid) + "Fid" +
		       std::to_string(info.param.fid);
	});

class Echo : public BrokerFixture, public ::testing::WithParamInterface<size_t> {};

TEST_P(Echo, AnswersWithTheRequestPayload)
{
	std::vector<uint8_t> payload(GetParam());
	// Gives 1, 8, 15 and so on modulo 256. The sequence repeats only after 256 bytes, so shifted
	// or swapped data does not compare equal by chance.
	for (size_t i = 0; i < payload.size(); i++)
		payload[i] = (uint8_t)(i * 7 + 1);

	Answer a = request(15, ECHO, payload);
	EXPECT_EQ(a.cec, 0);
	EXPECT_EQ(a.pll, payload.size());
	EXPECT_EQ(a.payload, payload);
}

// Covers the empty payload, a single byte, a middle size and the largest payload the protocol
// constant allows.
INSTANTIATE_TEST_SUITE_P(BrokerObjects, Echo,
			 ::testing::Values(0, 1, 1000, IPS_MSC_PRO_PLL_MAX),
			 [](const auto &info) { return "Pll" + std::to_string(info.param); });

} // namespace
