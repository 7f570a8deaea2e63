// Image-ready path: the run of the program over input buffer i, the result
// block with Status, CycleTime and NetTime, the hand-over through the IMG
// C2F handshake and the image passed on to the HTTP image server.
#include "ipm_fixture.h"

#include <cstring>

#include "fpga_owned_register.h"

extern "C" {
#include "ipm_regs.h"
}

namespace {

constexpr uint32_t kOutLen = 64;

class ImageReady : public IpmFixture {
protected:
	void SetUp() override
	{
		IpmFixture::SetUp();
		// Set ahead of initVsm(), so the length is in place when the program is started.
		vsmDoubleSetOutputLength(kOutLen);
		initVsm();
	}

	// Looks the section up through the directory of output block i, as a reader of the block
	// would. It returns null when there is no results section.
	uint8_t *results(uint32_t i, uint32_t *len)
	{
		return static_cast<uint8_t *>(
			DataId_find(reinterpret_cast<IdHeader *>(imgOut(i)), DATA_ID_RESULTS, len));
	}
	// Copied with memcpy because a field inside the block need not be aligned for its type.
	uint16_t u16(const uint8_t *p) { uint16_t v; memcpy(&v, p, 2); return v; }
	int32_t i32(const uint8_t *p) { int32_t v; memcpy(&v, p, 4); return v; }

	// The C2F hand-over of index i with sequence counter seq.
	void expectHandedOver(uint32_t i, uint32_t seq)
	{
		// Read once, so the checks below judge one state of the register.
		uint32_t hsh = reg32(ZPD_REG_IMG_C2F_HSH);

		EXPECT_EQ(hsh & ZPD_HSH_PENDING, ZPD_HSH_PENDING);
		EXPECT_EQ(hsh & ZPD_HSH_ERROR, 0u);
		EXPECT_EQ((hsh >> ZPD_HSH_SEQ_SHIFT) & 0xFF, seq);
		EXPECT_EQ((hsh >> ZPD_HSH_NUM_SHIFT) & 0xFF, 1u);
		// Not masked: the index must be all that stands above its shift.
		EXPECT_EQ(hsh >> ZPD_HSH_IDX_SHIFT, i);
		// Owner bit and length must be cleared. Other descriptor bits are left to the tests that
		// care about them.
		EXPECT_EQ(imgC2fDesc(i) & (ZPD_DESC_OWNER | ZPD_DESC_LEN_MASK), 0u);
	}

	// IMG_DBENTER messages the module sent the broker.
	std::vector<uint8_t> dbEnters()
	{
		// Collects the image indexes in the order of the messages, so comparing with a one-element
		// list also proves that no second message was sent.
		std::vector<uint8_t> idx;

		for (const IpsMsg &m : brokerMessages()) {
			if (m.hdr.eType != IPS_EVENT_TYPE_IMG_DBENTER)
				continue;
			EXPECT_EQ(m.hdr.txMid, IPS_MID_IPM);
			EXPECT_EQ(m.hdr.prior, IPS_MSG_PRIO_NORMAL);
			idx.push_back(m.img.imgIdx);
		}
		return idx;
	}
};

TEST_F(ImageReady, RunResultAndImageAreHandedOver)
{
	putImage(2, 0x12345678);
	imgC2fDesc(2) = 0x12345681;	// length, error bit 7, owner
	imgReady(2);

	VsmCall op;
	ASSERT_TRUE(vsmDoubleLast(VSM_CALL_OPERATION, &op));
	EXPECT_EQ(op.request.input, imgIn(2));
	EXPECT_EQ(op.request.inputSize, kImgSize);
	EXPECT_EQ(op.request.result, imgOut(2));
	EXPECT_EQ(op.request.resultSize, kResSize);
	EXPECT_EQ(op.request.acqConfig, &d->acqConfig);
	EXPECT_EQ(op.request.imgDir, reinterpret_cast<struct IPS_COM_DIR *>(d->imgDir));
	EXPECT_EQ(op.request.imgDir2, op.request.imgDir);
	EXPECT_EQ(op.request.imgIdx, 2);

	uint32_t len = 0;
	uint8_t *out = results(2, &len);
	// The results start 512 bytes into the block, behind its directory.
	ASSERT_EQ(out, imgOut(2) + 512);
	EXPECT_EQ(len, kOutLen);
	EXPECT_EQ(u16(out + VSM_DOUBLE_STATUS_OFS), 0);
	EXPECT_EQ(i32(out + VSM_DOUBLE_NETTIME_OFS), 0x12345678);
	EXPECT_EQ(out[VSM_DOUBLE_PATTERN_OFS], VSM_DOUBLE_PATTERN) << "program output kept";

	// setters while the outputs are bound, then released
	std::vector<VsmCallKind> kinds;
	for (size_t k = 0; k < vsmDoubleCallCount(); k++)
		kinds.push_back(vsmDoubleCall(k).kind);
	// Finds the first call of a kind, or end() if there was none. Since end() ranks after every
	// real position, a missing release would pass the order check; the separate comparison with
	// end() catches that.
	auto at = [&](VsmCallKind k) { return std::find(kinds.begin(), kinds.end(), k); };
	EXPECT_LT(at(VSM_CALL_INIT_RESULT_BLOCK), at(VSM_CALL_OPERATION));
	EXPECT_LT(at(VSM_CALL_SET_STATUS), at(VSM_CALL_SET_CYCLETIME));
	EXPECT_LT(at(VSM_CALL_SET_CYCLETIME), at(VSM_CALL_RELEASE_OUTPUTS));
	EXPECT_NE(at(VSM_CALL_RELEASE_OUTPUTS), kinds.end());

	expectHandedOver(2, 1);
	EXPECT_EQ(imgC2fDesc(2), 0x80u) << "only bits 1..7 survive";
	EXPECT_EQ(dbEnters(), std::vector<uint8_t>{ 2 });
	EXPECT_NE(imgF2cDesc(2) & ZPD_DESC_OWNER, 0u) << "the image now belongs to the HTTP server";
}

TEST_F(ImageReady, SequenceCounterWrapsAndOtherBitsStay)
{
	// The counter is preset to 255, so the next hand-over must carry 0 and must not spill a carry
	// into the neighbouring field.
	reg32(ZPD_REG_IMG_C2F_HSH) = 0x00FF0000u | 0xFFu << ZPD_HSH_SEQ_SHIFT | 0x80u | 0x02u;
	putImage(1, 0);
	imgReady(1);
	expectHandedOver(1, 0);
	// The mask 0x7E selects bits 1 to 6, of which only bit 1 was set beforehand.
	EXPECT_EQ(reg32(ZPD_REG_IMG_C2F_HSH) & 0x7Eu, 0x02u);
}

// One way for a run to fail: either the operation returns rc, or the double reports itself busy
// and status 128 is expected.
struct FailedRun {
	const char *name;
	int rc;
	bool busy;
};

void PrintTo(const FailedRun &p, std::ostream *os) { *os << p.name; }

class ImageReadyFailed : public ImageReady, public ::testing::WithParamInterface<FailedRun> {};

TEST_P(ImageReadyFailed, ResultsZeroedWithStatusAndInputNetTime)
{
	const FailedRun &p = GetParam();

	vsmDoubleSetOperationResult(p.rc);
	vsmDoubleSetBusy(p.busy);
	// The net time is negative to show that the input's value reaches the result block with its
	// sign, although the run failed.
	putImage(0, -5);
	imgReady(0);

	uint32_t len = 0;
	uint8_t *out = results(0, &len);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(u16(out + VSM_DOUBLE_STATUS_OFS), p.busy ? 128 : p.rc);
	EXPECT_EQ(i32(out + VSM_DOUBLE_NETTIME_OFS), -5);
	// Starts behind the status and net time, which are filled in even for a failed run; the rest
	// of the section must be zero.
	for (uint32_t k = VSM_DOUBLE_PATTERN_OFS; k < len; k++)
		ASSERT_EQ(out[k], 0) << "byte " << k << " of the failed run survived";
	expectHandedOver(0, 1);
	EXPECT_EQ(dbEnters(), std::vector<uint8_t>{ 0 });
}

INSTANTIATE_TEST_SUITE_P(Codes, ImageReadyFailed,
			 ::testing::Values(FailedRun{ "Exception", 4, false },
					   FailedRun{ "VfError", 8, false },
					   FailedRun{ "NoRoi", 16, false },
					   FailedRun{ "Engine", 64, false },
					   FailedRun{ "Busy", 128, true }),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageReady, FailedRunWithoutNetTimeSectionRecordsZero)
{
	// 77 is written first and then loses its directory entry, so a result of 0 shows that no stale
	// value was picked up.
	putImage(3, 77);
	IdHeader_init(reinterpret_cast<IdHeader *>(imgIn(3)));	// FPGA sent no sections
	vsmDoubleSetOperationResult(8);
	imgReady(3);

	uint32_t len = 0;
	uint8_t *out = results(3, &len);
	ASSERT_NE(out, nullptr);
	EXPECT_EQ(i32(out + VSM_DOUBLE_NETTIME_OFS), 0);
	EXPECT_EQ(u16(out + VSM_DOUBLE_STATUS_OFS), 8);
	expectHandedOver(3, 1);
}

TEST_F(ImageReady, MasterNotReadyDropsFrameAndReturnsImage)
{
	// The pending bit is already set: the previous result has not been taken, so this hand-over
	// has no room.
	const uint32_t c2f = 0x01000000u | 0x10000u | 0x0500u | ZPD_HSH_PENDING;

	reg32(ZPD_REG_IMG_C2F_HSH) = c2f;
	putImage(1, 0);
	imgF2cDesc(1) |= 0x00123480u;	// length and error bit must stay
	imgReady(1);

	EXPECT_NE(takeLog().find("Master not ready for result data, dropping frame 1!"),
		  std::string::npos);
	EXPECT_EQ(imgF2cDesc(1), 0x00123480u) << "only the owner bit is cleared";
	// The whole register is compared, because index, count and sequence still describe the result
	// that is waiting.
	EXPECT_EQ(reg32(ZPD_REG_IMG_C2F_HSH), c2f);
	EXPECT_TRUE(dbEnters().empty());
	EXPECT_EQ(vsmDoubleCountOf(VSM_CALL_SET_CYCLETIME), 0u);
	EXPECT_EQ(vsmDoubleCountOf(VSM_CALL_RELEASE_OUTPUTS), 1u)
		<< "no output stays located in a block the FPGA refills";
}

TEST_F(ImageReady, BrokerQueueFullReturnsImageWithErrorAndStillHandsOver)
{
	IpsMsg filler = event(IPS_EVENT_TYPE_IMG_DBENTER);

	// Fills the broker's queue to its depth, so the module's own message finds no room.
	while (pending(mbrRx) < kMbrDepth)
		ASSERT_EQ(mq_send(mbrRx, reinterpret_cast<const char *>(filler.raw),
				  IPS_MSG_LEN_IMG, 1), 0);
	reg32(ZPD_REG_IMG_F2C_HSH) = 0x02000000u | 0x7Eu | ZPD_HSH_PENDING;
	putImage(2, 0);
	imgReady(2);

	EXPECT_NE(takeLog().find("HTTPDB Module is busy"), std::string::npos);
	// Pending gives way to the error bit, while the index and bits 1 to 6 keep their values.
	EXPECT_EQ(reg32(ZPD_REG_IMG_F2C_HSH), 0x02000000u | 0x7Eu | ZPD_HSH_ERROR);
	EXPECT_EQ(imgF2cDesc(2) & ZPD_DESC_OWNER, 0u);
	// The result path does not depend on the broker: the result is handed over although the image
	// was refused.
	expectHandedOver(2, 1);
}

TEST_F(ImageReady, SkipImageProcessingHandsOverWithoutRun)
{
	// The whole configuration is assigned first; done after setting the flag, it would overwrite
	// it.
	d->acqConfig = acqConfig(64, 32, 64, 32);
	d->acqConfig.v100.skip_image_processing = 1;
	putImage(0, 9);
	imgReady(0);

	EXPECT_EQ(vsmDoubleCountOf(VSM_CALL_OPERATION), 0u);
	VsmCall status;
	ASSERT_TRUE(vsmDoubleLast(VSM_CALL_SET_STATUS, &status));
	EXPECT_EQ(status.arg, 0);
	EXPECT_EQ(vsmDoubleCountOf(VSM_CALL_SET_CYCLETIME), 1u);
	expectHandedOver(0, 1);
	EXPECT_EQ(dbEnters(), std::vector<uint8_t>{ 0 });
}

TEST_F(ImageReady, InvalidIndexSetsEwmErrorBitAndTouchesNothing)
{
	// SetUp() has already caused calls, so the test compares with this count and not with zero.
	const size_t calls = vsmDoubleCallCount();

	// Indexes count from 0, so kImgNum is the first one out of range.
	imgReady(kImgNum);
	EXPECT_NE(takeLog().find("Invalid Image Buffer IDX"), std::string::npos);
	EXPECT_EQ(ipsEwmRegisterGet(IPS_EWM_REG_ERROR), 1ull << IPS_EWM_ERR_IMG_IDX);
	EXPECT_EQ(vsmDoubleCallCount(), calls);
	EXPECT_EQ(reg32(ZPD_REG_IMG_C2F_HSH), 0u);
}

struct NoResultBlock {
	const char *name;
	int initRc;		// of the runtime's only start
	uint32_t outputLen;	// of the program's outputs; 0: larger than the block
};

void PrintTo(const NoResultBlock &p, std::ostream *os) { *os << p.name; }

class ImageReadyNoResultBlock : public ImageReady,
				public ::testing::WithParamInterface<NoResultBlock> {};

TEST_P(ImageReadyNoResultBlock, ImageFlowsWithEmptyResultSection)
{
	// Drops what the fixture's SetUp() configured, so that the start below runs under this case's
	// settings alone.
	vsmDoubleReset();
	vsmDoubleSetInitResult(GetParam().initRc);
	// Behind the 512-byte directory there is room for kResSize - 512 bytes; kResSize - 511 is the
	// smallest length that does not fit.
	vsmDoubleSetOutputLength(GetParam().outputLen ? GetParam().outputLen : kResSize - 511);
	initVsm();
	// The fill pattern makes a stray write visible; the last byte of the block is checked for it
	// below.
	memset(imgOut(1), 0xEE, kResSize);
	putImage(1, 0);
	imgReady(1);

	EXPECT_EQ(vsmDoubleCountOf(VSM_CALL_OPERATION), 0u);
	// Starts at 99 so that the expected 0 must come from the lookup.
	uint32_t len = 99;
	EXPECT_EQ(results(1, &len), imgOut(1) + 512);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(imgOut(1)[kResSize - 1], 0xEE) << "nothing written past the directory";
	expectHandedOver(1, 1);
	EXPECT_EQ(dbEnters(), std::vector<uint8_t>{ 1 });
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageReadyNoResultBlock,
			 ::testing::Values(NoResultBlock{ "NoProgram", 1, kOutLen },
					   NoResultBlock{ "OutputsLargerThanBlock", 0, 0 }),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageReady, AfterAFailedStartImagesAnswer64UntilAGoodStart)
{
	// Sends image i through the module and returns the status in its result block, or -1 if there
	// is none. The section keeps its full length even after a failed start, because the fixture
	// had started the program once.
	const auto status = [&](uint32_t i) {
		putImage(i, 31);
		imgReady(i);
		uint32_t len = 0;
		const uint8_t *out = results(i, &len);
		EXPECT_EQ(len, kOutLen);
		return out ? u16(out + VSM_DOUBLE_STATUS_OFS) : -1;
	};
	vsmDoubleSetInitResult(1);
	handle(event(IPS_EVENT_TYPE_APPLY_VP, IPS_MID_JOBS), IPS_MSG_HDR_LEN);
	EXPECT_EQ(status(0), 64);
	// Without this the pending bit would stay set and the next frame would be dropped instead of
	// answered.
	reg32(ZPD_REG_IMG_C2F_HSH) = 0;	// the FPGA took the result
	EXPECT_EQ(status(1), 64);
	vsmDoubleSetInitResult(0);
	handle(event(IPS_EVENT_TYPE_APPLY_VP, IPS_MID_JOBS), IPS_MSG_HDR_LEN);
	reg32(ZPD_REG_IMG_C2F_HSH) = 0;
	EXPECT_EQ(status(2), 0);
}

// The FPGA may announce its next batch in bytes 1..3 while the manager
// refuses the last one: the refusal writes byte 0 and nothing else.
TEST(ImageHandshake, RefusalChangesOnlyByteZero)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	// Bytes 1 to 3 hold 0x17, 0x01 and 0x03, so a write wider than byte 0 would be seen in the
	// comparison.
	FpgaOwnedRegister hsh(0x03011700u | 0x7Eu | ZPD_HSH_PENDING);
	IPS_COM_DIR f2c{};
	f2c.pComCrtl = hsh.reg();

	// The statement runs in a child process, so the register is judged there and the verdict comes
	// back as the exit code.
	EXPECT_EXIT(
		{
			ipmHshRefuse(&f2c);
			_exit(hsh.value() == (0x03011700u | 0x7Eu | ZPD_HSH_ERROR) ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

} // namespace
