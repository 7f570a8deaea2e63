// Dispatcher rules on RAM objects: existence, lock, permissions, lengths,
// generic transfers, callbacks and the answer-size bounds.
#include <gtest/gtest.h>

#include <numeric>

#include "msc_test_env.h"

using namespace msctest;

namespace {

// Calls the dispatcher on objects held in RAM and checks two separate results: the return code,
// which is 1 for a wrongly configured object, and the error code in the answer, which tells the
// requester why a request was refused. The counters record whether a callback ran and are cleared
// before each dispatch test. Known data patterns and filled answer buffers show what was copied.
// The descriptor check is tested on its own at the end.
int getCalls, setCalls, exeCalls, infoCalls;

// The marker byte shows where the callback's output lands relative to the generic data.
void countGet(MscReqCtx *ctx)
{
	getCalls++;
	ipsStreamPutU8(&ctx->tx, 0xEE);
}
void countSet(MscReqCtx *) { setCalls++; }
void countExe(MscReqCtx *) { exeCalls++; }
void answerInfo(MscReqCtx *ctx)
{
	infoCalls++;
	ipsStreamPutU16(&ctx->tx, 0xCAFE);
}

class Dispatch : public ::testing::Test {
protected:
	void SetUp() override
	{
		getCalls = setCalls = exeCalls = infoCalls = 0;
		// Byte i holds i + 1, so offsets can be read from the values.
		std::iota(data, data + sizeof(data), uint8_t(1));
		// A readable and writable RAM object with data, and the broker's
		// "Logging Access" shape: callbacks only, functions 1, 2 and 7.
		env.ramObject(10, "Data", 0x7E, data, sizeof(data));
		// Bit n of the permission word allows function n: 0x86 sets bits 1, 2 and 7.
		MscObjDesc &log = env.ramObject(1, "Logging Access", 0x86, nullptr, 0);
		log.pGetFnc = countGet;
		log.pSetFnc = countSet;
		ASSERT_EQ(ipsMscObjDescCheck(&log), 0);
		// Functions 1 to 15 are permitted here, so a refusal of 8, 10 or 12 comes from the
		// function itself and not from a missing permission.
		MscObjDesc &all = env.ramObject(20, "All", 0xFFFE, data, sizeof(data));
		all.pExeFnc = countExe;
	}

	Env env;
	uint8_t data[32];
};

struct RuleCase {
	const char *what;
	uint8_t oid, fid;
	std::vector<uint8_t> payload;
	uint32_t cec;
};

TEST_F(Dispatch, RejectsByExistenceLockPermissionAndFunction)
{
	// Object 30 is a copy of object 10 and shares its data; the lock is the only thing that makes
	// its requests fail.
	env.table[30] = env.table[10];
	env.table[30].OID = 30;
	ipsMscObjSetRtLock(&env.table[30], 1);
	// Existence must be tested before the lock, otherwise this unused entry would answer with
	// access denied.
	env.table[40].objPerm = IPS_MSC_PERM_RT_LOCK;	// not in use, but "locked"

	// The range rows work on 32 bytes. Offset 16 with count 17 ends at 33. Offset 16 with count
	// 0xFFFFFFF8 adds up to 8 in 32 bits, so a plain check of the sum would let it through. The
	// write at 31 with two bytes also ends at 33.
	const RuleCase cases[] = {
		{ "missing object", 50, 1, {}, IPS_MSC_CEC_OBJ_NOT_EXIST },
		{ "missing before lock", 40, 0, {}, IPS_MSC_CEC_OBJ_NOT_EXIST },
		{ "locked info", 30, 0, {}, IPS_MSC_CEC_ACCESS_DENIED },
		{ "locked read", 30, 1, {}, IPS_MSC_CEC_ACCESS_DENIED },
		{ "no permission bit", 1, 3, { 0, 0, 0, 0, 1, 0, 0, 0 }, IPS_MSC_CEC_ACCESS_DENIED },
		{ "notify on RAM object", 1, 7, {}, IPS_MSC_CEC_FID_NOT_SUPPORTED },
		{ "fid 8", 20, 8, {}, IPS_MSC_CEC_FID_NOT_SUPPORTED },
		{ "fid 10", 20, 10, {}, IPS_MSC_CEC_FID_NOT_SUPPORTED },
		{ "fid 12", 20, 12, {}, IPS_MSC_CEC_FID_NOT_SUPPORTED },
		{ "info with payload", 10, 0, { 1 }, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "std read with payload", 10, 1, { 1 }, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "std write short", 10, 2, std::vector<uint8_t>(31), IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "seq read pll 7", 10, 3, std::vector<uint8_t>(7), IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "seq read count 0", 10, 3, { 0, 0, 0, 0, 0, 0, 0, 0 }, IPS_MSC_CEC_INVALID_OFFSET_LEN },
		{ "seq read one past end", 10, 3, { 16, 0, 0, 0, 17, 0, 0, 0 },
		  IPS_MSC_CEC_INVALID_OFFSET_LEN },
		{ "seq read wraps", 10, 3, { 16, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0xFF },
		  IPS_MSC_CEC_INVALID_OFFSET_LEN },
		{ "seq write pll 4", 10, 4, { 0, 0, 0, 0 }, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },
		{ "seq write past end", 10, 4, { 31, 0, 0, 0, 1, 2 }, IPS_MSC_CEC_INVALID_OFFSET_LEN },
		{ "dma index = count", 10, 5, { kDmaBufNum, 0, 0, 0 }, IPS_MSC_CEC_INVALID_DMA_BUFFER },
		{ "dma write index = count", 10, 6, { kDmaBufNum, 0, 0, 0 },
		  IPS_MSC_CEC_INVALID_DMA_BUFFER },
	};
	for (const RuleCase &c : cases) {
		Result r = env.dispatch(c.fid, c.oid, Payload().raw(c.payload.data(), c.payload.size()));
		// A refused request is still a successful dispatch: the return code stays 0 and the reason
		// travels in the answer.
		EXPECT_EQ(r.rc, 0) << c.what;
		EXPECT_EQ(r.cec, c.cec) << c.what;
	}
	EXPECT_EQ(getCalls + setCalls, 0);
	EXPECT_EQ(data[31], 32);	// nothing written

	// After unlocking, the same object can be read, so the lock was what stopped it.
	ipsMscObjSetRtLock(&env.table[30], 0);
	EXPECT_EQ(env.dispatch(1, 30).cec, 0u);
}

TEST_F(Dispatch, SequentialAccessAtTheEdges)
{
	// Offset 28 plus 4 is 32, the last range that fits, and returns the values 29 to 32.
	Result r = env.dispatch(3, 10, Payload().u32(28).u32(4));	// ends at objLenByte
	ASSERT_EQ(r.cec, 0u);
	EXPECT_EQ(r.answer, (std::vector<uint8_t>{ 29, 30, 31, 32 }));

	// The payload is a 4-byte offset followed by the data, so a length of 5 writes one byte; its
	// neighbour must keep its value.
	r = env.dispatch(4, 10, Payload().u32(31).u8(0x55));	// PLL 5: one byte
	ASSERT_EQ(r.cec, 0u);
	EXPECT_EQ(data[31], 0x55);
	EXPECT_EQ(data[30], 31);
}

TEST_F(Dispatch, StandardTransfersAndCallbackOrder)
{
	// A standard write copies the whole object and then calls the set callback once.
	env.table[10].pSetFnc = countSet;
	std::vector<uint8_t> img(32, 0xA0);
	Result r = env.dispatch(2, 10, Payload().raw(img.data(), img.size()));
	ASSERT_EQ(r.cec, 0u);
	EXPECT_EQ(setCalls, 1);
	EXPECT_EQ(data[0], 0xA0);

	// One byte short of the object length is refused before either the copy or the callback.
	r = env.dispatch(2, 10, Payload().raw(img.data(), 31));
	EXPECT_EQ(r.cec, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
	EXPECT_EQ(setCalls, 1);	// refused write calls no callback

	env.table[10].pGetFnc = countGet;
	r = env.dispatch(1, 10);
	ASSERT_EQ(r.cec, 0u);
	ASSERT_EQ(r.answer.size(), 33u);	// data, then what the callback added
	EXPECT_EQ(r.answer[32], 0xEE);

	// A read count of 0 switches the generic copy off, so the answer holds only the callback's
	// byte.
	env.table[10].objReadCnt = 0;	// callback alone
	r = env.dispatch(1, 10);
	EXPECT_EQ(r.answer, std::vector<uint8_t>{ 0xEE });
}

// The object data goes through the DMA buffer named in the payload, not through the answer. A read
// answers with just the byte count, and a write answers with nothing.
TEST_F(Dispatch, DmaTransfersUseTheImgC2fBuffers)
{
	Result r = env.dispatch(5, 10, Payload().u32(1));
	ASSERT_EQ(r.cec, 0u);
	ASSERT_EQ(r.answer.size(), 4u);
	EXPECT_EQ(le32(r.answer.data()), 32u);
	EXPECT_EQ(0, std::memcmp(env.dma(1), data, 32));

	std::memset(env.dma(0), 0x77, 32);
	r = env.dispatch(6, 10, Payload().u32(0));
	ASSERT_EQ(r.cec, 0u);
	EXPECT_EQ(data[5], 0x77);
	EXPECT_TRUE(r.answer.empty());
}

// The answer is laid out as length, permissions and checksum in 4 bytes each, then a 2-byte name
// length and the name without a terminator. That makes 14 bytes plus 4 for the name Data.
TEST_F(Dispatch, ObjectInformation)
{
	Result r = env.dispatch(0, 10);
	ASSERT_EQ(r.cec, 0u);
	ASSERT_EQ(r.answer.size(), 14u + 4u);
	EXPECT_EQ(le32(&r.answer[0]), 32u);
	EXPECT_EQ(le32(&r.answer[4]), 0x7Eu);
	EXPECT_EQ(le32(&r.answer[8]), ipsCrc32(IPS_CRC32_INIT, data, sizeof(data)));
	EXPECT_EQ(le16(&r.answer[12]), 4u);
	EXPECT_EQ(std::string(r.answer.begin() + 14, r.answer.end()), "Data");

	r = env.dispatch(0, 1);	// no data: CRC 0, length 14 + nameLen
	ASSERT_EQ(r.answer.size(), 14u + 14u);
	EXPECT_EQ(le32(&r.answer[8]), 0u);

	env.table[10].pInfoFnc = answerInfo;	// answers alone, whatever the PLL
	r = env.dispatch(0, 10, Payload().u8(1));
	EXPECT_EQ(r.cec, 0u);
	EXPECT_EQ(infoCalls, 1);
	EXPECT_EQ(r.answer, (std::vector<uint8_t>{ 0xFE, 0xCA }));
}

TEST_F(Dispatch, ConfigurationFaultsReturnFailure)
{
	// Permission without a callback is a fault of the object and not of the request, so the return
	// code is 1. Supplying the callback makes the same call work.
	MscObjDesc &exe = env.ramObject(21, "Exe", 0x8000, nullptr, 0);	// no pExeFnc
	EXPECT_EQ(env.dispatch(15, 21).rc, 1);
	exe.pExeFnc = countExe;
	Result r = env.dispatch(15, 21);
	EXPECT_EQ(r.rc, 0);
	EXPECT_EQ(exeCalls, 1);

	MscObjDesc &counts = env.ramObject(22, "Counts", 0x2, nullptr, 0);
	counts.objReadCnt = 1;	// generic read without data
	EXPECT_EQ(env.dispatch(1, 22).rc, 1);

	env.ramObject(23, "NoGet", 0x2, data, 32, false);	// no generic, no callback
	EXPECT_EQ(env.dispatch(1, 23).rc, 1);
}

// Answers never exceed IPS_MSC_PRO_PLL_MAX nor the real answer buffer.
TEST_F(Dispatch, SequentialReadCountBeyondTheAnswerIsRefusedBeforeCopying)
{
	// The object is larger than the biggest answer, so a read can stay inside the object and still
	// be too long to send.
	std::vector<uint8_t> big(20000, 0x3C);
	env.ramObject(11, "Big", 0x2A, big.data(), static_cast<uint32_t>(big.size()));
	// The fill must survive at the first payload byte and at the end of the buffer, which shows
	// that the count was refused before copying began.
	std::memset(env.txFrame(0), 0xAA, kMscBufSize);

	Result r = env.dispatch(3, 11, Payload().u32(0).u32(IPS_MSC_PRO_PLL_MAX + 1));
	EXPECT_EQ(r.cec, IPS_MSC_CEC_INVALID_OFFSET_LEN);
	EXPECT_EQ(env.txFrame(0)[8], 0xAA);
	EXPECT_EQ(env.txFrame(0)[kMscBufSize - 1], 0xAA);

	// The largest permitted count succeeds, and from an offset other than 0, so the limit applies
	// to the count alone.
	r = env.dispatch(3, 11, Payload().u32(100).u32(IPS_MSC_PRO_PLL_MAX));
	EXPECT_EQ(r.cec, 0u);
	EXPECT_EQ(r.answer.size(), IPS_MSC_PRO_PLL_MAX);

	// Whole-object read larger than an answer is a configuration fault.
	EXPECT_EQ(env.dispatch(1, 11).rc, 1);
}

TEST_F(Dispatch, SmallMscBuffersBoundRequestsAndAnswers)
{
	// 1 KiB frames: the payload room is 1016 bytes in both directions.
	std::vector<uint8_t> rxMem(1024), txMem(1024, 0xAA);
	// The room follows from the size in these descriptors: 1024 less the 8-byte header leaves
	// 1016.
	IpsComBuf rx{ 0, 0, 1024, rxMem.data() }, tx{ 0, 0, 1024, txMem.data() };
	std::vector<uint8_t> big(4000, 0x3C);
	env.ramObject(11, "Big", 0x3E, big.data(), static_cast<uint32_t>(big.size()));

	Result r = env.dispatchOn(&rx, &tx, 3, 11, Payload().u32(0).u32(1017));
	// 1017 bytes lie well inside the 4000-byte object, so it is the smaller answer buffer that
	// refuses them.
	EXPECT_EQ(r.cec, IPS_MSC_CEC_INVALID_OFFSET_LEN);
	EXPECT_EQ(txMem[8], 0xAA);
	r = env.dispatchOn(&rx, &tx, 3, 11, Payload().u32(0).u32(1016));
	EXPECT_EQ(r.cec, 0u);
	EXPECT_EQ(r.answer.size(), 1016u);

	// A PLL beyond the request frame is refused before any object is looked at.
	r = env.dispatchOn(&rx, &tx, 4, 11, Payload().u32(0), 1017);
	// The header claims 1017 payload bytes where only 1016 can fit behind it.
	EXPECT_EQ(r.cec, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
	// The 4-byte offset and 1012 data bytes fill the request frame exactly.
	r = env.dispatchOn(&rx, &tx, 4, 11, Payload().u32(0).raw(big.data(), 1012));
	EXPECT_EQ(r.cec, 0u);

	// A standard read has no count to reduce, so an object of 4000 bytes cannot be served through
	// this buffer and the dispatcher reports a fault.
	EXPECT_EQ(env.dispatchOn(&rx, &tx, 1, 11, Payload()).rc, 1);
}

// Each case starts from a small descriptor in use, then changes the entry just added to break or
// satisfy one rule. An object's permissions must be backed by something that can serve them: data
// or the matching callback.
TEST(MscObjDescCheck, RulesInOrder)
{
	static uint8_t buf[4];
	// A lambda without captures converts to the plain function pointer that the descriptor stores.
	auto fn = [](MscReqCtx *) {};
	struct Case {
		const char *what;
		MscObjDesc d;
		int bad;
	};
	auto base = [](uint8_t oid, uint32_t perm) {
		MscObjDesc d{};
		std::strcpy(d.name, "Obj");
		d.OID = oid;
		d.objInit = 1;
		d.objPerm = perm;
		return d;
	};
	std::vector<Case> cases;
	// With data and a length present, the read and write permissions are accepted without
	// callbacks.
	cases.push_back({ "valid data object", base(3, 0x7E), 0 });
	cases.back().d.pObjData = buf;
	cases.back().d.objLenByte = 4;
	cases.push_back({ "not in use", base(3, 0), 1 });
	cases.back().d.objInit = 0;
	cases.push_back({ "oid 128", base(128, 0), 1 });
	cases.push_back({ "too long", base(3, 0), 1 });
	cases.back().d.objLenByte = IPS_MSC_OBJ_LEN_MAX + 1;
	cases.push_back({ "empty name", base(3, 0), 1 });
	cases.back().d.name[0] = 0;
	cases.push_back({ "129-char name", base(3, 0), 1 });
	std::memset(cases.back().d.name, 'n', 129);
	// OID 127 is the file object, which is valid without data and refused once it has a data
	// pointer.
	cases.push_back({ "file object plain", base(127, 0), 0 });
	cases.push_back({ "file object with data", base(127, 0), 1 });
	cases.back().d.pObjData = buf;
	cases.push_back({ "read bit, no get", base(3, 0x2), 1 });
	cases.push_back({ "read bit, get", base(3, 0x2), 0 });
	cases.back().d.pGetFnc = fn;
	// The callback alone would satisfy the read permission, but a read count of 1 also asks for a
	// generic copy and there is no data to copy from.
	cases.push_back({ "read bit, get, count without data", base(3, 0x2), 1 });
	cases.back().d.pGetFnc = fn;
	cases.back().d.objReadCnt = 1;
	cases.push_back({ "write bit, no set", base(3, 0x4), 1 });
	cases.push_back({ "exe bit, no exe", base(3, 0x2000), 1 });
	// Permission 0x2000 is bit 13, so function 13 needs the execute callback.
	cases.push_back({ "exe bit, exe", base(3, 0x2000), 0 });
	cases.back().d.pExeFnc = fn;
	for (Case &c : cases)
		EXPECT_EQ(ipsMscObjDescCheck(&c.d), c.bad) << c.what;
}

} // namespace
