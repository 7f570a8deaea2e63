// Transmit thread: MSC answers to the FPGA and released images.
#include "broker_fixture.h"

#include <gmock/gmock.h>

extern "C" {
#include "mbr_regs.h"
#include "tx_thread.h"
}

namespace {

// Plays the FPGA's side of the answer exchange: tests preset descriptors and the handshake
// register, pass a message straight to the transmit handler and read the same words back. An
// answer needs its header in the C2F buffer before the message is handled, because the frame
// length is taken from there. The pending bit decides whether a frame is handed over or the
// message goes back on the broker's transmit queue.
class Transmit : public BrokerFixture {
protected:
	IpsMsg answerMsg(uint8_t idx, uint32_t ageUs = 0, uint8_t prior = 1)
	{
		IpsMsg m = {};

		// Back-dating the queue time makes the message look ageUs old without sleeping; the
		// unsigned 32-bit subtraction also holds when the clock value wraps.
		m.hdr.qTime = (uint32_t)ipsGetMonotonicUs() - ageUs;
		m.hdr.eType = IPS_EVENT_TYPE_MSC_TX_DATA;
		m.hdr.prior = prior;
		m.hdr.txMid = 1;
		m.msc.rxIdx = idx;
		m.msc.txIdx = idx;
		return m;
	}
	// The module's answer header in MSC C2F buffer idx.
	void putAnswer(uint32_t idx, uint16_t pll)
	{
		putRequest(idx, 0, 0, 0, 0, {}, -1);	// F2C side unused here
		// Bytes 6 and 7 hold the payload length, low byte first: 16377 is 0x3FF9 and becomes F9
		// 3F.
		uint8_t hdr[8] = { 1, 2, 3, 4, 0, 0, (uint8_t)pll, (uint8_t)(pll >> 8) };
		memcpy(c2fFrame(idx), hdr, sizeof(hdr));
	}
	uint8_t *c2fFrame(uint32_t idx)
	{
		return d->mscDir[IPS_COM_C2F].buf[idx].addr;
	}
	void tx(const IpsMsg &m) { mbrTxHandleMsg(d, &m, IPS_MSG_LEN_MSC_DATA); }
	// Returns a reference, so a test can also write the register as the FPGA would.
	uint32_t &c2fHsh() { return reg32(ZPD_REG_MSC_C2F_HSH); }
};

struct LengthCase {
	uint16_t pll;
	uint32_t frameLen;
	bool error;
};

class AnswerLength : public Transmit, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(AnswerLength, IsWrittenIntoTheDescriptorAndHandedOver)
{
	const LengthCase &c = GetParam();

	// The error bit starts as the opposite of what is expected, so the handler must really set or
	// clear it.
	mscC2fDesc(4) = ZPD_DESC_OWNER | (c.error ? 0 : ZPD_DESC_ERROR) | 0x7Eu;
	putAnswer(4, c.pll);
	tx(answerMsg(4));

	uint32_t w = mscC2fDesc(4);
	EXPECT_EQ(w >> ZPD_DESC_LEN_SHIFT, c.frameLen);
	EXPECT_EQ((w & ZPD_DESC_ERROR) != 0, c.error);
	EXPECT_EQ(w & ZPD_DESC_OWNER, 0u) << "handed to the FPGA";
	EXPECT_EQ(w & 0x7Eu, 0x7Eu) << "bits 1..6 kept";

	uint32_t h = c2fHsh();
	EXPECT_EQ(h & (ZPD_HSH_PENDING | ZPD_HSH_ERROR), ZPD_HSH_PENDING);
	EXPECT_EQ(h >> ZPD_HSH_IDX_SHIFT, 4u);
	EXPECT_EQ((h & ZPD_HSH_NUM_MASK) >> ZPD_HSH_NUM_SHIFT, 1u);
	if (c.error) {
		EXPECT_NE(takeLog().find("Invalid TX DataLen:16384)"), std::string::npos);
	}
}

// The frame length is the payload length plus the 8-byte header: 16376 gives exactly 16384. From
// 16377 on it is held at 16384 and the error bit is set.
INSTANTIATE_TEST_SUITE_P(Tx, AnswerLength,
			 ::testing::Values(LengthCase{ 0, 8, false },
					   LengthCase{ 16376, 16384, false },
					   LengthCase{ 16377, 16384, true },
					   LengthCase{ 0xFFFF, 16384, true }),
			 [](const auto &info) { return "Pll" + std::to_string(info.param.pll); });

TEST_F(Transmit, SequenceCounterAdvancesAndWraps)
{
	// Starting at 254 reaches the wrap of the 8-bit counter on the second answer. The error bit is
	// set beforehand to show that a good answer clears it.
	c2fHsh() = 254u << ZPD_HSH_SEQ_SHIFT | ZPD_HSH_ERROR;
	for (unsigned want : { 255u, 0u, 1u }) {
		putAnswer(1, 0);
		tx(answerMsg(1));
		uint32_t h = c2fHsh();
		EXPECT_EQ((h & ZPD_HSH_SEQ_MASK) >> ZPD_HSH_SEQ_SHIFT, want);
		EXPECT_EQ(h & ZPD_HSH_ERROR, 0u);
		// Without this the next answer would find the master busy and be queued again instead of
		// sent.
		c2fHsh() = h & ~ZPD_HSH_PENDING;	// the FPGA takes it
	}
}

TEST_F(Transmit, BusyMasterGetsTheAnswerRequeuedWithHigherPriority)
{
	c2fHsh() = ZPD_HSH_PENDING | 7u << ZPD_HSH_IDX_SHIFT;
	IpsMsg later = answerMsg(2);
	// This answer waits at priority 1. Frame 3 is queued after it but at priority 2, and a POSIX
	// queue delivers the higher priority first.
	ASSERT_EQ(mq_send(mbrTx, (const char *)later.raw, IPS_MSG_LEN_MSC_DATA, 1), 0);

	// An age of 400 ms is still below the limit at which a waiting answer is dropped.
	tx(answerMsg(3, 400000));
	EXPECT_EQ(c2fHsh(), ZPD_HSH_PENDING | 7u << ZPD_HSH_IDX_SHIFT) << "FPGA's frame untouched";
	IpsMsg m;
	size_t len;
	ASSERT_TRUE(receive(mbrTx, m, len, 0));
	EXPECT_EQ(m.msc.txIdx, 3) << "re-posted answer overtakes later ones";
	EXPECT_EQ(m.hdr.prior, 2);
	// held 400 ms and one busy step at least; more on a loaded or emulated machine
	EXPECT_THAT(takeLog(), testing::ContainsRegex("Master busy: Hold 4[0-9][0-9]ms to send Frame 3"));
}

TEST_F(Transmit, AnswerOlderThan501msIsDropped)
{
	c2fHsh() = ZPD_HSH_PENDING;
	tx(answerMsg(3, 501000));
	// An empty queue shows that the old answer was not posted again.
	EXPECT_EQ(pending(mbrTx), 0);
	EXPECT_NE(takeLog().find("MSC TX Timeout: Frame 3 dropped!)"), std::string::npos);
}

TEST_F(Transmit, AnswerForAnIndexPastTheRingIsNotSent)
{
	// The ring has 8 buffers, so index 8 is the first invalid one; the handshake register must
	// stay untouched.
	tx(answerMsg(kMscNum));
	EXPECT_EQ(c2fHsh(), 0u);
	EXPECT_NE(takeLog().find("Invalid TX Buffer Index:8)"), std::string::npos);
}

TEST_F(Transmit, ReleasedImageGoesBackToTheFpga)
{
	// The extra bit 0x100 shows that a release clears the owner bit and keeps the rest of the
	// word.
	for (uint32_t i = 0; i < kImgNum; i++)
		imgF2cDesc(i) = ZPD_DESC_OWNER | 0x100u;
	IpsMsg m = {};
	m.hdr.eType = IPS_EVENT_TYPE_IMG_RELEASE;
	m.hdr.txMid = 3;
	m.img.imgIdx = 2;
	mbrTxHandleMsg(d, &m, IPS_MSG_LEN_IMG);
	EXPECT_EQ(imgF2cDesc(2), 0x100u);

	m.img.imgIdx = kImgNum;
	mbrTxHandleMsg(d, &m, IPS_MSG_LEN_IMG);
	EXPECT_NE(takeLog().find("panic! cannot determine img buffer to free!"),
		  std::string::npos);
	// Neither the valid release nor the refused index may have touched the other images.
	for (uint32_t i : { 0u, 1u, 3u })
		EXPECT_EQ(imgF2cDesc(i), ZPD_DESC_OWNER | 0x100u);
}

} // namespace
