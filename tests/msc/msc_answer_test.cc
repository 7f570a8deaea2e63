// The receive path end to end: request frame in, answer frame and
// MSC_TX_DATA on the broker's transmit queue out. Runs in its own IPC
// namespace (tests/tools/in-ipc-ns).
#include <gtest/gtest.h>

#include <fcntl.h>

#include "msc_test_env.h"

using namespace msctest;

namespace {

// Puts request frames into MSC buffers, has the library serve them and checks the answer frame
// together with the message on the transmit queue. Objects with special callbacks produce a
// failure after a partial answer and an answer that is put off until later. Each test gets new
// queues and a new environment, since the error register is library state that outlasts a single
// request and shows up in the status byte of later answers.
void failWithPartialAnswer(MscReqCtx *ctx)
{
	ipsStreamPutU32(&ctx->tx, 0xDEADBEEF);
	ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_VALUE);
}

// Kept at file scope because the callback is a plain function and the context must outlive the
// request it came from.
MscReqCtx deferredCtx;
// The copy is taken after the byte is written and the request marked, so it carries a transmit
// position of 1 for the later answer.
void deferAnswer(MscReqCtx *ctx)
{
	ipsStreamPutU8(&ctx->tx, 0x5A);
	ipsMscSetDeferred(ctx);
	deferredCtx = *ctx;
}

class Answer : public ::testing::Test {
protected:
	// The attributes apply only when mq_open creates the queue, which is why TearDown unlinks both
	// names.
	static mqd_t openQueue(const char *name, int flags)
	{
		struct mq_attr attr{};
		attr.mq_maxmsg = 16;
		attr.mq_msgsize = IPS_MQ_MSG_SIZE;
		mqd_t q = mq_open(name, flags | O_CREAT, 0600, &attr);
		EXPECT_NE(q, (mqd_t)-1) << name;
		return q;
	}

	void SetUp() override
	{
		// Non-blocking handles make a read from an empty queue fail at once, so a test can assert
		// that no message was sent.
		rxq = openQueue(IPS_MQ_NAME_RX_MBR, O_RDWR | O_NONBLOCK);
		txq = openQueue(IPS_MQ_NAME_TX_MBR, O_RDWR | O_NONBLOCK);
		env = std::make_unique<Env>(rxq, txq);
		// Byte i holds 0x80 + i, so an answer byte tells the offset it was read from.
		for (uint32_t i = 0; i < sizeof(data); i++)
			data[i] = static_cast<uint8_t>(0x80 + i);
		env->ramObject(10, "Data", 0x7E, data, sizeof(data));
		MscObjDesc &bad = env->ramObject(11, "Bad", 0x2, nullptr, 0, false);
		bad.pGetFnc = failWithPartialAnswer;
		MscObjDesc &later = env->ramObject(12, "Later", 0x2, nullptr, 0, false);
		later.pGetFnc = deferAnswer;
	}

	void TearDown() override
	{
		// The environment was built on these queue handles, so it goes before they are closed.
		env.reset();
		mq_close(rxq);
		mq_close(txq);
		mq_unlink(IPS_MQ_NAME_RX_MBR);
		mq_unlink(IPS_MQ_NAME_TX_MBR);
	}

	// Returns the library's result for one request. The receive and transmit indexes differ by
	// default, so mixing them up would show.
	int serve(uint32_t pid, uint8_t fid, uint8_t oid, const Payload &p, uint8_t rxIdx = 2,
		  uint8_t txIdx = 3)
	{
		// An index past the ring is passed on to the library, but no frame is written for it,
		// since there is no such buffer.
		if (rxIdx < kMscBufNum)
			env->putRequest(rxIdx, pid, fid, oid, p.bytes());
		IpsMsg msg{};
		msg.msc.hdr.eType = IPS_EVENT_TYPE_MSC_RX_DATA;
		msg.msc.hdr.prior = 1;
		msg.msc.rxIdx = rxIdx;
		msg.msc.txIdx = txIdx;
		return ipsMscServeRequest(&msg, env->mscDir, env->table);
	}

	// Next MSC_TX_DATA on /TXMQ_MBR; false when none is queued.
	bool txMessage(IpsMsg &msg, unsigned &prio, ssize_t &len)
	{
		len = mq_receive(txq, reinterpret_cast<char *>(msg.raw), sizeof(msg.raw), &prio);
		return len >= 0;
	}

	mqd_t rxq, txq;
	std::unique_ptr<Env> env;
	uint8_t data[20];
};

TEST_F(Answer, SuccessCarriesHeaderBytesAndPayload)
{
	// Function 3 reads 6 bytes from offset 4, so the payload is 0x84 to 0x89. The PID goes out low
	// byte first.
	ASSERT_EQ(serve(0xA1B2C3D4, 3, 10, Payload().u32(4).u32(6)), 0);

	IpsMsg msg;
	unsigned prio;
	ssize_t len;
	ASSERT_TRUE(txMessage(msg, prio, len));
	EXPECT_EQ(len, 10);
	EXPECT_EQ(prio, 1u);
	EXPECT_EQ(msg.hdr.eType, IPS_EVENT_TYPE_MSC_TX_DATA);
	EXPECT_EQ(msg.hdr.prior, 1);
	EXPECT_EQ(msg.hdr.txMid, kModuleId);
	EXPECT_EQ(msg.hdr.reserved, 0);
	EXPECT_NE(msg.hdr.qTime, 0u);
	EXPECT_EQ(msg.msc.rxIdx, 2);
	EXPECT_EQ(msg.msc.txIdx, 3);

	const uint8_t *f = env->txFrame(3);
	const uint8_t want[] = { 0xD4, 0xC3, 0xB2, 0xA1, 0x00, 0x00, 6, 0,
				 0x84, 0x85, 0x86, 0x87, 0x88, 0x89 };
	EXPECT_EQ(std::vector<uint8_t>(f, f + sizeof(want)),
		  std::vector<uint8_t>(want, want + sizeof(want)));
	// One request gives exactly one message.
	EXPECT_FALSE(txMessage(msg, prio, len));
}

TEST_F(Answer, ErrorsAnswerWithEmptyPayloadAndTheRequestPid)
{
	struct {
		uint8_t fid, oid;
		uint8_t cec;
	} cases[] = {
		{ 1, 11, IPS_MSC_CEC_INVALID_VALUE },	// callback appended, then failed
		{ 1, 99, IPS_MSC_CEC_OBJ_NOT_EXIST },
		{ 15, 10, IPS_MSC_CEC_ACCESS_DENIED },
		{ 1, 10, IPS_MSC_CEC_INVALID_PAYLOAD_LEN },	// std read with payload below
	};
	uint32_t pid = 0x100;
	for (const auto &c : cases) {
		// The fill replaces the previous answer, so the zero length and the error code must come
		// from this request. The PID also rises with each case, which rules out a stale header.
		std::memset(env->txFrame(3), 0xAA, 64);
		Payload p;
		if (c.cec == IPS_MSC_CEC_INVALID_PAYLOAD_LEN)
			p.u8(1);
		ASSERT_EQ(serve(++pid, c.fid, c.oid, p), 0);
		IpsMsg msg;
		unsigned prio;
		ssize_t len;
		ASSERT_TRUE(txMessage(msg, prio, len));
		const uint8_t *f = env->txFrame(3);
		EXPECT_EQ(le32(f), pid);
		EXPECT_EQ(f[5], c.cec) << int(c.oid);
		EXPECT_EQ(le16(f + 6), 0u);
	}
}

TEST_F(Answer, DispatchFailureAnswersCec1)
{
	// The execute function is permitted but has no callback, so dispatch itself fails. The
	// requester still gets an answer and is not left waiting.
	env->ramObject(13, "NoExe", 0x8000, nullptr, 0);
	ASSERT_EQ(serve(7, 15, 13, Payload()), 0);
	IpsMsg msg;
	unsigned prio;
	ssize_t len;
	ASSERT_TRUE(txMessage(msg, prio, len));
	EXPECT_EQ(env->txFrame(3)[5], IPS_MSC_CEC_INVALID_MSC_HEADER);
}

TEST_F(Answer, DeferredRequestIsAnsweredLaterByTheModule)
{
	ASSERT_EQ(serve(0x77, 1, 12, Payload()), 0);
	IpsMsg msg;
	unsigned prio;
	ssize_t len;
	EXPECT_FALSE(txMessage(msg, prio, len));

	// The copied context still names the right buffers.
	ASSERT_EQ(ipsMscSendResponse(deferredCtx.pRxBuf, deferredCtx.pTxBuf,
				     static_cast<uint16_t>(deferredCtx.tx.pos), 0),
		  0);
	ASSERT_TRUE(txMessage(msg, prio, len));
	// The frame has the PID of the original request and the single byte the callback wrote before
	// it deferred.
	const uint8_t *f = env->txFrame(3);
	EXPECT_EQ(le32(f), 0x77u);
	EXPECT_EQ(le16(f + 6), 1u);
	EXPECT_EQ(f[8], 0x5A);
}

TEST_F(Answer, InvalidBufferIndexSetsErrorBit0AndSendsNoAnswer)
{
	// With no valid receive buffer there is no request to answer, so the fault is recorded in the
	// error register alone.
	EXPECT_EQ(serve(1, 1, 10, Payload(), kMscBufNum, 0), 1);
	IpsMsg msg;
	unsigned prio;
	ssize_t len;
	EXPECT_FALSE(txMessage(msg, prio, len));
	EXPECT_EQ(ipsEwmRegisterGet(IPS_EWM_REG_ERROR), 1u);

	// The next good request is served normally, but its status byte reports the earlier fault.
	ASSERT_EQ(serve(2, 1, 10, Payload()), 0);
	ASSERT_TRUE(txMessage(msg, prio, len));
	EXPECT_EQ(env->txFrame(3)[4], 0x01) << "STA carries the error register";
}

TEST_F(Answer, FailedSendSetsErrorBit1)
{
	// A read-only handle in place of /TXMQ_MBR refuses every send.
	mqd_t ro = mq_open(IPS_MQ_NAME_TX_MBR, O_RDONLY);
	ASSERT_NE(ro, (mqd_t)-1);
	env = std::make_unique<Env>(rxq, ro);
	env->ramObject(10, "Data", 0x7E, data, sizeof(data));
	EXPECT_EQ(serve(1, 1, 10, Payload()), 1);
	// The failed send has its own error bit, and the module status changes with it.
	EXPECT_EQ(ipsEwmRegisterGet(IPS_EWM_REG_ERROR), 1u << IPS_EWM_ERR_MSC_TX);
	EXPECT_EQ(ipsGetModuleStatus(), 0x01);
	EXPECT_EQ(env->txFrame(3)[4], 0x00);	// STA of the lost answer: before the failure
	mq_close(ro);

	env = std::make_unique<Env>(rxq, txq);	// fresh library state
	env->ramObject(10, "Data", 0x7E, data, sizeof(data));
	EXPECT_EQ(serve(1, 1, 10, Payload()), 0);
}

} // namespace
