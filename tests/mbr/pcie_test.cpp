// Driver event thread: IMG and MSC F2C hand-overs, lost events, shutdown.
#include "broker_fixture.h"
#include "queue_probe.h"

#include "fpga_owned_register.h"

extern "C" {
#include "mbr_regs.h"
#include "mbr_state.h"
#include "pcie_thread.h"
}

namespace {

// Builds the word the FPGA would write: flags in byte 0, with the entry count and the first index
// shifted to their places above it. Passing other flags gives hand-overs that are not pending or
// already carry an error.
uint32_t hshValue(unsigned num, unsigned idx, uint32_t flags = ZPD_HSH_PENDING)
{
	return flags | (uint32_t)num << ZPD_HSH_NUM_SHIFT | (uint32_t)idx << ZPD_HSH_IDX_SHIFT |
	       0x4200u;	/* some sequence counter, never examined */
}

struct ImgCase {
	const char *name;
	unsigned num, idx;
	uint32_t owners;	// bit i: descriptor i belongs to the CPU
	bool ipmRegistered;
	uint32_t flags;		// handshake byte 0 as the FPGA wrote it
	std::vector<int> announced;
	bool errAfter;
	const char *logText;
};

class ImgHandover : public BrokerFixture, public ::testing::WithParamInterface<ImgCase> {};

// Runs one image hand-over through the event handler and checks its three results: the handshake
// byte, the log and the messages the manager received.
TEST_P(ImgHandover, IsAnnouncedOrRefused)
{
	const ImgCase &c = GetParam();
	mqd_t ipm = (mqd_t)-1;

	if (c.ipmRegistered)
		ipm = addModule(2, "/RXMQ_IPM");
	// Spreads the owner mask over the descriptors: 0x6 gives images 1 and 2 to the CPU and leaves
	// 0 and 3 with the FPGA.
	for (uint32_t i = 0; i < kImgNum; i++)
		imgF2cDesc(i) = (c.owners >> i) & 1;
	reg32(ZPD_REG_IMG_F2C_HSH) = hshValue(c.num, c.idx, c.flags);
	// Empties the log of the registration text, so that the search below sees only what the event
	// caused.
	takeLog();

	mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_IMG);

	uint32_t h = reg32(ZPD_REG_IMG_F2C_HSH);
	EXPECT_FALSE(h & ZPD_HSH_PENDING);
	EXPECT_EQ((h & ZPD_HSH_ERROR) != 0, c.errAfter);
	EXPECT_EQ(h & ~0xFFu, hshValue(c.num, c.idx) & ~0xFFu) << "only byte 0 changes";
	if (c.logText[0]) {
		EXPECT_NE(takeLog().find(c.logText), std::string::npos) << c.logText;
	}

	std::vector<int> got;
	IpsMsg m;
	size_t len;
	// Without a registered manager there is no queue to read, and got stays empty. The zero
	// timeout ends the loop once the queue is drained.
	while (ipm != (mqd_t)-1 && receive(ipm, m, len, 0)) {
		EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_IMG_READY);
		EXPECT_EQ(m.hdr.prior, 2);
		EXPECT_EQ(len, (size_t)IPS_MSG_LEN_IMG);
		got.push_back(m.img.imgIdx);
	}
	EXPECT_EQ(got, c.announced);
}

// PastTheRing asks for 2 + 3 = 5 entries of a ring of 4 and is refused whole, even though every
// owner bit is set. SecondOwnerBitClear fails only at image 1: image 0 has been announced by then
// and stays announced, while the error bit is set for the batch.
INSTANTIATE_TEST_SUITE_P(
	Pcie, ImgHandover,
	::testing::Values(
		ImgCase{ "TwoImages", 2, 1, 0x6, true, ZPD_HSH_PENDING, { 1, 2 }, false, "" },
		ImgCase{ "PastTheRing", 3, 2, 0xF, true, ZPD_HSH_PENDING, {}, true,
			 "Invalid pComCrtl->idx + num" },
		ImgCase{ "SecondOwnerBitClear", 2, 0, 0x1, true, ZPD_HSH_PENDING, { 0 }, true,
			 "Invalid Image Owner BIT" },
		ImgCase{ "ManagerUnregistered", 1, 0, 0x1, false, ZPD_HSH_PENDING, {}, true,
			 "Image Processing Manager Module not registered" },
		ImgCase{ "NoEntries", 0, 0, 0x1, true, ZPD_HSH_PENDING, {}, true,
			 "Invalid: pComCrtl->num" },
		ImgCase{ "ErrorAlreadySet", 1, 0, 0x1, true, ZPD_HSH_PENDING | ZPD_HSH_ERROR, {},
			 true, "pComCrtl->err == 1" },
		ImgCase{ "NothingPending", 1, 0, 0x1, true, 0, {}, true,
			 "Invalid: pComCrtl->hsh" }),
	[](const auto &info) { return std::string(info.param.name); });

struct MscCase {
	const char *name;
	unsigned mid, fid, oid;
	int pll;
	uint8_t cec;		// 0: forwarded
	const char *logText;
};

class MscRouting : public BrokerFixture, public ::testing::WithParamInterface<MscCase> {};

// Follows one frame either to module 1's queue or to an answer written by the broker itself.
// Exactly one of the two may happen.
TEST_P(MscRouting, FrameIsForwardedOrAnswered)
{
	const MscCase &c = GetParam();
	mqd_t sys = addModule(1, "/RXMQ_SYS");
	const uint32_t idx = 5;

	// The last argument sets the length field independently of the payload, which is empty here,
	// so a case can claim a length it does not carry.
	putRequest(idx, 0xCAFE0001u, c.mid, c.fid, c.oid, {}, c.pll);
	reg32(ZPD_REG_MSC_F2C_HSH) = hshValue(1, idx);
	takeLog();
	mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_MSC);

	// A frame that cannot be routed is no handshake error. The hand-over is still taken, and the
	// sender learns of the failure from the completion code.
	EXPECT_EQ(reg32(ZPD_REG_MSC_F2C_HSH) & 0xFFu, 0u) << "taken, not refused";
	IpsMsg m;
	size_t len;
	if (c.cec == 0) {
		ASSERT_TRUE(receive(sys, m, len, 0));
		EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_MSC_RX_DATA);
		EXPECT_EQ(m.msc.rxIdx, idx);
		EXPECT_EQ(m.msc.txIdx, idx);
		EXPECT_EQ(pending(mbrTx), 0);
	} else {
		EXPECT_FALSE(receive(sys, m, len, 0));
		ASSERT_TRUE(receive(mbrTx, m, len, 0));
		EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_MSC_TX_DATA);
		EXPECT_EQ(m.msc.txIdx, idx);
		Answer a = answerIn(idx);
		EXPECT_EQ(a.pid, 0xCAFE0001u);
		EXPECT_EQ(a.cec, c.cec);
		EXPECT_EQ(a.pll, 0);
		EXPECT_NE(takeLog().find(c.logText), std::string::npos) << c.logText;
	}
	mq_close(sys);
}

// PllBeforeMid has both a bad length and the bad MID 20. Its expected code shows that the length
// is checked first.
INSTANTIATE_TEST_SUITE_P(
	Pcie, MscRouting,
	::testing::Values(MscCase{ "Registered", 1, 1, 3, 0, 0, "" },
			  MscCase{ "MidAbove15", 20, 1, 3, 0, IPS_MSC_CEC_INVALID_MID, "Invalid MID" },
			  MscCase{ "Unregistered", 3, 1, 3, 0, IPS_MSC_CEC_INVALID_MID,
				   "IPSM 3 not registered" },
			  MscCase{ "PllBeforeMid", 20, 1, 3, 16377, IPS_MSC_CEC_INVALID_PLL,
				   "Invalid PLL" }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(BrokerFixture, FrameForABusyModuleIsAnsweredBusy)
{
	mqd_t sys = addModule(1, "/RXMQ_SYS", 1);
	IpsMsg filler = {};
	filler.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	// The queue holds a single message, so this filler makes the broker's next send to module 1
	// find it full.
	ASSERT_EQ(mq_send(sys, (const char *)filler.raw, IPS_MSG_HDR_LEN, 1), 0);

	putRequest(0, 7, 1, 1, 3, {});
	reg32(ZPD_REG_MSC_F2C_HSH) = hshValue(1, 0);
	mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_MSC);
	EXPECT_EQ(answerIn(0).cec, IPS_MSC_CEC_IPSM_BUSY);
	EXPECT_NE(takeLog().find("IPSM 1 is busy"), std::string::npos);
	mq_close(sys);
}

TEST_F(BrokerFixture, UnroutableFrameDoesNotStopTheNextOfTheBatch)
{
	mqd_t sys = addModule(1, "/RXMQ_SYS");
	putRequest(6, 1, 20, 1, 3, {});
	putRequest(7, 2, 1, 1, 3, {});
	// Hands over two frames from index 6, the last two of the eight buffers. Frame 6 names MID 20
	// and must be answered, frame 7 must still reach module 1.
	reg32(ZPD_REG_MSC_F2C_HSH) = hshValue(2, 6);
	mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_MSC);

	IpsMsg m;
	size_t len;
	EXPECT_EQ(answerIn(6).cec, IPS_MSC_CEC_INVALID_MID);
	ASSERT_TRUE(receive(sys, m, len, 0));
	EXPECT_EQ(m.msc.rxIdx, 7);
	EXPECT_EQ(reg32(ZPD_REG_MSC_F2C_HSH) & 0xFFu, 0u);
	mq_close(sys);
}

// A hand-over whose event byte the driver lost must still be served.
class LostEvent : public BrokerFixture {
protected:
	void SetUp() override
	{
		BrokerFixture::SetUp();
		sys = addModule(1, "/RXMQ_SYS");
		// Only the frame is put in place; each test writes the handshake word itself to choose
		// when the hand-over appears.
		putRequest(2, 9, 1, 1, 3, {});
	}
	void TearDown() override
	{
		// The descriptor is closed here because the base class only unlinks the queue names.
		mq_close(sys);
		BrokerFixture::TearDown();
	}
	// Takes the message off the queue, so a second call tells whether the frame was forwarded
	// twice.
	bool forwarded()
	{
		IpsMsg m;
		size_t len;
		return receive(sys, m, len, 0) && m.hdr.eType == IPS_EVENT_TYPE_MSC_RX_DATA;
	}
	mqd_t sys = (mqd_t)-1;
};

TEST_F(LostEvent, PeriodicCheckServesAHandoverLeftPending)
{
	reg32(ZPD_REG_MSC_F2C_HSH) = hshValue(1, 2);
	mbrHshWatchTick(d);
	EXPECT_FALSE(forwarded()) << "a fresh hand-over is left to its event";
	// The second tick finds the same hand-over still pending and serves it in place of the missing
	// event.
	mbrHshWatchTick(d);
	EXPECT_TRUE(forwarded());
	EXPECT_EQ(reg32(ZPD_REG_MSC_F2C_HSH) & 0xFFu, 0u);

	// the byte arrives late after all: nothing to do, nothing refused
	mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_MSC);
	EXPECT_EQ(reg32(ZPD_REG_MSC_F2C_HSH) & 0xFFu, 0u);
	EXPECT_FALSE(forwarded());

	// with no batch served ahead a stray event is refused as before
	mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_MSC);
	// The late event above used up the allowance left by the batch the tick had served, so this
	// one counts as an event without a hand-over.
	EXPECT_TRUE(reg32(ZPD_REG_MSC_F2C_HSH) & ZPD_HSH_ERROR);
}

TEST_F(LostEvent, AnyEventServesBothChannels)
{
	addModule(2, "/RXMQ_IPM");
	imgF2cDesc(0) = ZPD_DESC_OWNER;
	reg32(ZPD_REG_IMG_F2C_HSH) = hshValue(1, 0);
	reg32(ZPD_REG_MSC_F2C_HSH) = hshValue(1, 2);

	// This event belongs to neither of the two pending hand-overs, yet handling it must serve
	// both.
	mbrHandleEvent(d, ZPD_EVENT_TYPE_C2F_DPR_IMG);
	EXPECT_TRUE(forwarded());
	EXPECT_EQ(reg32(ZPD_REG_IMG_F2C_HSH) & 0xFFu, 0u);
	EXPECT_EQ(reg32(ZPD_REG_MSC_F2C_HSH) & 0xFFu, 0u);

	// both late bytes find their batches served
	mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_IMG);
	// Each channel has to remember separately that its batch was served ahead, or one of these
	// events would set the error bit.
	mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_MSC);
	EXPECT_EQ(reg32(ZPD_REG_IMG_F2C_HSH) & ZPD_HSH_ERROR, 0u);
	EXPECT_EQ(reg32(ZPD_REG_MSC_F2C_HSH) & ZPD_HSH_ERROR, 0u);
}

TEST_F(BrokerFixture, ApplicationExitStopsEveryRegisteredModuleAndTheBroker)
{
	std::vector<mqd_t> qs;
	// The broker is registered under id 0 like a module, yet its receive queue must end up with
	// one exit message and not two.
	sendRegister(0, IPS_MQ_NAME_RX_MBR);
	for (auto [id, name] : { std::pair{ 1u, "/RXMQ_SYS" }, { 2u, "/RXMQ_IPM" },
				 { 5u, "/RXMQ_JOBS" } }) {
		mqd_t q = addModule(id, name);
		IpsMsg junk = {};
		junk.hdr.eType = IPS_EVENT_TYPE_IMG_READY;
		// Leaves a message waiting in each module's queue, to prove that the exit discards the
		// backlog rather than queueing behind it.
		mq_send(q, (const char *)junk.raw, IPS_MSG_LEN_IMG, 2);
		qs.push_back(q);
	}
	qs.push_back(mbrRx);
	qs.push_back(mbrTx);

	mbrHandleEvent(d, ZPD_EVENT_TYPE_APP_EXIT);
	for (mqd_t q : qs) {
		IpsMsg m;
		size_t len;
		ASSERT_EQ(pending(q), 1) << "backlog discarded, one exit message";
		ASSERT_TRUE(receive(q, m, len, 0));
		EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_PROCESS_EXIT);
		EXPECT_EQ(m.hdr.prior, 3);
	}
	EXPECT_TRUE(mbrExiting(d));
	// Only the first three descriptors came from addModule; the last two are the bench's own
	// queues.
	for (size_t i = 0; i < 3; i++)
		mq_close(qs[i]);
}

// The manager unregisters while it loads a program: an application exit
// then must reach it all the same. A module that ended (its queue gone)
// is passed over without an error.
TEST_F(BrokerFixture, ApplicationExitReachesAModuleUnregisteredForAReloadButNotOneThatEnded)
{
	sendRegister(0, IPS_MQ_NAME_RX_MBR);
	mqd_t ipm = addModule(2, "/RXMQ_IPM");
	mqd_t httpdb = addModule(3, "/RXMQ_HTTPDB");
	// Both modules are unregistered in the same way. What sets them apart is that module 2's queue
	// still exists when the exit comes.
	sendUnregister(2);
	sendUnregister(3);
	mq_close(httpdb);
	// Removing the name makes a later open of this queue fail, as it would for a module that has
	// ended.
	mq_unlink("/RXMQ_HTTPDB");
	takeLog();

	mbrHandleEvent(d, ZPD_EVENT_TYPE_APP_EXIT);
	IpsMsg m;
	size_t len;
	ASSERT_TRUE(receive(ipm, m, len, 0));
	EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_PROCESS_EXIT);
	const std::string log = takeLog();
	// The failed open is expected for an ended module, so it must not appear in the log as an
	// error.
	EXPECT_EQ(log.find("mq_open(/RXMQ_HTTPDB)"), std::string::npos) << log;
	mq_close(ipm);
}

// A manager that has just started has its queue but its registration may
// still wait in the broker's queue, which the exit empties: the exit must
// reach it by its queue all the same, or it runs on alone.
TEST_F(BrokerFixture, ApplicationExitReachesAModuleWhoseRegistrationWasNotReadYet)
{
	sendRegister(0, IPS_MQ_NAME_RX_MBR);
	// Created directly instead of through addModule, which would register the module as well.
	mqd_t ipm = queueprobe::createFresh(IPS_MQ_NAME_RX_IPM, 16);
	ASSERT_NE(ipm, (mqd_t)-1);
	// Entered by hand so that TearDown unlinks this queue too.
	queues_.push_back(IPS_MQ_NAME_RX_IPM);

	mbrHandleEvent(d, ZPD_EVENT_TYPE_APP_EXIT);
	IpsMsg m;
	size_t len;
	ASSERT_EQ(pending(ipm), 1) << "one exit message";
	ASSERT_TRUE(receive(ipm, m, len, 0));
	EXPECT_EQ(m.hdr.eType, IPS_EVENT_TYPE_PROCESS_EXIT);
	mq_close(ipm);
}

TEST_F(BrokerFixture, InvalidEventBytesAreLoggedAndIgnored)
{
	// Reading the log empties it, so each byte has to produce its own message.
	for (uint8_t ev : { 0, 3, 7 }) {
		mbrHandleEvent(d, ev);
		EXPECT_NE(takeLog().find("Invalid ZPD_EVENT_TYPE: " + std::to_string(ev)),
			  std::string::npos);
	}
	EXPECT_FALSE(mbrExiting(d));
}

// Taking or refusing a hand-over writes byte 0 of the handshake register
// and nothing else: the FPGA's bytes 1..3 are never written back.
TEST(HandshakeConsumer, TakeAndRefuseChangeOnlyByteZero)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	// Bits 1 to 6 of byte 0 go in set as well, so a consumer that clears the whole byte instead of
	// the pending bit gives a wrong result.
	const uint32_t announced = hshValue(2, 5, 0x7Eu | ZPD_HSH_PENDING);
	struct {
		void (*update)(uint32_t *);
		uint32_t after;
	} cases[] = {
		{ mbrHshTake, announced & ~ZPD_HSH_PENDING },
		{ mbrHshRefuse, (announced & ~ZPD_HSH_PENDING) | ZPD_HSH_ERROR },
	};
	for (auto &c : cases) {
		FpgaOwnedRegister hsh(announced);
		// The update runs in a child process. A wrong value ends it with code 1 and a crash ends
		// it with a signal; either fails this case without taking down the test program.
		EXPECT_EXIT(
			{
				c.update(hsh.reg());
				_exit(hsh.value() == c.after ? 0 : 1);
			},
			::testing::ExitedWithCode(0), "");
	}
}

} // namespace
