// Network device zoq0 over the NET channel.
#include "driver_fixture.h"

#include <fcntl.h>

#include <cstring>

namespace {

TEST_F(NetTest, TransmitFillsNetC2fRingAndCompletes)
{
	std::vector<uint8_t> f = Frame(60, 1);
	ASSERT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), 0);
	kstub_softirq_drain();

	// one batch handed over: pending set last, idx = read index, num = level
	uint32_t h = Hsh(ZPD_REG_NET_C2F_RING + ZPD_REG_HSH_OFS);
	EXPECT_EQ(h & ZPD_HSH_PENDING, ZPD_HSH_PENDING);
	EXPECT_EQ((h >> 8) & 0xFF, 1u);
	EXPECT_EQ((h >> 16) & 0xFF, 1u);
	EXPECT_EQ(h >> 24, 0u);
	uint32_t desc[2];
	ASSERT_EQ(fpgaSimDescRead(sim, ZPD_CHAN_NET, ZPD_DIR_C2F, 0, desc), 0);
	EXPECT_EQ(desc[1] >> 8, 60u);

	EXPECT_EQ(TakeTx(), 1);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0], f);
	h = Hsh(ZPD_REG_NET_C2F_RING + ZPD_REG_HSH_OFS);
	EXPECT_EQ(h & ZPD_HSH_PENDING, 0u);
	EXPECT_EQ((h >> 16) & 0xFF, 0u);	// num cleared: entries released
	EXPECT_EQ(Stats().tx_packets, 1u);
	EXPECT_EQ(Stats().tx_bytes, 60u);
}

TEST_F(NetTest, TransmitBoundaryIsTheBufferSize)
{
	std::vector<uint8_t> big = Frame(1793, 2), fits = Frame(1792, 3);
	EXPECT_EQ(kstub_netdev_xmit(dev, big.data(), big.size()), 0);
	EXPECT_EQ(Stats().tx_dropped, 1u);
	EXPECT_EQ(kstub_netdev_xmit(dev, fits.data(), fits.size()), 0);
	EXPECT_EQ(TakeTx(), 1);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0], fits);
}

TEST_F(NetTest, FullRingStopsQueueUntilCompletion)
{
	for (uint8_t i = 0; i < 3; i++) {
		std::vector<uint8_t> f = Frame(64, i);
		ASSERT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), 0);
	}
	std::vector<uint8_t> fourth = Frame(64, 9);
	EXPECT_EQ(kstub_netdev_xmit(dev, fourth.data(), fourth.size()), 0x10);
	EXPECT_TRUE(kstub_netdev_queue_stopped(dev));
	EXPECT_EQ(kstub_netdev_xmit(dev, fourth.data(), fourth.size()), 0x10);

	EXPECT_EQ(TakeTx(), 3);
	EXPECT_FALSE(kstub_netdev_queue_stopped(dev));
	EXPECT_EQ(kstub_netdev_xmit(dev, fourth.data(), fourth.size()), 0);
	EXPECT_EQ(TakeTx(), 1);
	ASSERT_EQ(sent.size(), 4u);
	EXPECT_EQ(sent[3], fourth);
	EXPECT_EQ(sent[0][0], 0u);
	EXPECT_EQ(sent[2][0], 2u);
}

TEST_F(NetTest, CompletionCountOfRingSizeReleasesEachEntryOnce)
{
	for (uint8_t i = 0; i < 3; i++) {
		std::vector<uint8_t> f = Frame(64, i);
		ASSERT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), 0);
	}
	kstub_softirq_drain();
	// the FPGA reports num = ring size (4): impossible
	uint32_t ofs = ZPD_REG_NET_C2F_RING + ZPD_REG_HSH_OFS;
	fpgaSimRegWrite(sim, ofs, (Hsh(ofs) & ~(ZPD_HSH_PENDING | ZPD_HSH_NUM_MASK)) | (4u << 16));
	fpgaSimRaiseMsi(sim, ZPD_MSI_NET_C2F);
	kstub_softirq_drain();	// a double release would trip the DMA table

	EXPECT_EQ(Hsh(ofs) & ZPD_HSH_ERROR, ZPD_HSH_ERROR);
	EXPECT_EQ(Stats().tx_errors, 1u);
	std::vector<uint8_t> f = Frame(64, 7);
	for (int i = 0; i < 3; i++)	// the whole ring is free again
		EXPECT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), 0);
}

TEST_F(NetTest, ReceivedBatchReachesTheStack)
{
	std::vector<uint8_t> a = Frame(64, 1), b = Frame(1792, 2), c = Frame(14, 3);
	FpgaFrame frames[] = { { a.data(), 64 }, { b.data(), 1792 }, { c.data(), 14 } };
	ASSERT_EQ(fpgaSimNetRx(sim, frames, 3), 0);
	kstub_softirq_drain();

	uint16_t proto = 0;
	EXPECT_EQ(Pop(&proto), a);
	EXPECT_EQ(proto, 0x0800);
	EXPECT_EQ(Pop(), b);
	EXPECT_EQ(Pop(), c);
	EXPECT_TRUE(Pop().empty());
	EXPECT_EQ(Stats().rx_packets, 3u);
	EXPECT_EQ(Stats().rx_bytes, 64u + 1792u + 14u);
	uint32_t h = Hsh(ZPD_REG_NET_F2C_RING + ZPD_REG_HSH_OFS);
	EXPECT_EQ(h & (ZPD_HSH_PENDING | ZPD_HSH_ERROR), 0u);

	// the refilled entries take the next batches, round the ring
	for (int round = 0; round < 3; round++) {
		ASSERT_EQ(fpgaSimNetRx(sim, frames, 2), 0) << "round " << round;
		kstub_softirq_drain();
		EXPECT_EQ(Pop(), a);
		EXPECT_EQ(Pop(), b);
	}
	EXPECT_EQ(Stats().rx_errors, 0u);
}

TEST_F(NetTest, ReceivedFramesOfImpossibleLengthAreCountedNotPassed)
{
	std::vector<uint8_t> ok = Frame(100, 1), big = Frame(1793, 2), tiny = Frame(13, 3);
	FpgaFrame frames[] = { { big.data(), 1793 }, { tiny.data(), 13 }, { ok.data(), 100 } };
	ASSERT_EQ(fpgaSimNetRx(sim, frames, 3), 0);
	kstub_softirq_drain();
	EXPECT_EQ(Pop(), ok);
	EXPECT_TRUE(Pop().empty());
	EXPECT_EQ(Stats().rx_length_errors, 2u);
	EXPECT_EQ(Stats().rx_packets, 1u);

	// the entries stay usable
	FpgaFrame again[] = { { ok.data(), 100 }, { ok.data(), 100 }, { ok.data(), 100 } };
	ASSERT_EQ(fpgaSimNetRx(sim, again, 3), 0);
	kstub_softirq_drain();
	EXPECT_EQ(Stats().rx_packets, 4u);
}

TEST_F(NetTest, PollWithoutHandOverPassesNothingUp)
{
	std::vector<uint8_t> a = Frame(64, 1);
	FpgaFrame frames[] = { { a.data(), 64 } };
	ASSERT_EQ(fpgaSimNetRx(sim, frames, 1), 0);
	kstub_softirq_drain();
	EXPECT_EQ(Pop(), a);

	// vector 0 again, pending clear: num and idx are stale
	fpgaSimRaiseMsi(sim, ZPD_MSI_NET_F2C);
	kstub_softirq_drain();
	EXPECT_TRUE(Pop().empty());
	EXPECT_EQ(Stats().rx_errors, 1u);
	EXPECT_EQ(Stats().rx_packets, 1u);
	EXPECT_EQ(Hsh(ZPD_REG_NET_F2C_RING + ZPD_REG_HSH_OFS) & ZPD_HSH_ERROR, ZPD_HSH_ERROR);
}

TEST_F(NetTest, FailedRefillDropsTheFrameAndKeepsItsBuffer)
{
	std::vector<uint8_t> a = Frame(80, 1), b = Frame(90, 2);
	FpgaFrame frames[] = { { a.data(), 80 }, { b.data(), 90 } };
	kstub_fault_inject(KSTUB_FAULT_SKB_ALLOC, 0, 1);
	ASSERT_EQ(fpgaSimNetRx(sim, frames, 2), 0);
	kstub_softirq_drain();
	EXPECT_EQ(Pop(), b);
	EXPECT_TRUE(Pop().empty());
	EXPECT_EQ(Stats().rx_dropped, 1u);

	// all four entries still receive
	FpgaFrame four[] = { { a.data(), 80 }, { a.data(), 80 }, { a.data(), 80 }, { a.data(), 80 } };
	ASSERT_EQ(fpgaSimNetRx(sim, four, 4), 0);
	kstub_softirq_drain();
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(Pop(), a) << "frame " << i;
}

TEST_F(NetTest, SequenceMismatchesAreCountedUpToTheLimit)
{
	std::vector<uint8_t> a = Frame(64, 1);
	FpgaFrame frames[] = { { a.data(), 64 } };
	uint32_t ofs = ZPD_REG_NET_F2C_RING + ZPD_REG_HSH_OFS;
	for (int i = 0; i < 11; i++) {
		// skip one sequence number before every hand-over
		uint32_t h = Hsh(ofs);
		fpgaSimRegWrite(sim, ofs, (h & ~ZPD_HSH_SEQ_MASK) | ((h + 0x100) & ZPD_HSH_SEQ_MASK));
		ASSERT_EQ(fpgaSimNetRx(sim, frames, 1), 0);
		kstub_softirq_drain();
		EXPECT_EQ(Stats().rx_errors, i < 10 ? 0u : 1u) << "hand-over " << i;
	}
	EXPECT_EQ(Stats().rx_packets, 11u);
}

TEST_F(NetTest, ReceiveTestIoctlPassesThreeFramesUp)
{
	ZpdIoctlArg a{};
	a.w[0] = 0;
	a.w[1] = 0;
	ASSERT_EQ(Ioctl(ZPD_IOCTL_CMD_TEST_IRQ, a), 0);
	kstub_softirq_drain();
	for (size_t len : { 16u, 32u, 48u }) {
		std::vector<uint8_t> f = Pop();
		ASSERT_EQ(f.size(), len);
		EXPECT_EQ(0, memcmp(f.data(), "Das ist ein Test", 16));
	}
	EXPECT_EQ(Stats().rx_packets, 3u);
	EXPECT_EQ(Stats().rx_errors, 0u);	// sequence 1 was expected
	a.w[1] = 4;
	EXPECT_EQ(Ioctl(ZPD_IOCTL_CMD_TEST_IRQ, a), -EINVAL);
}

TEST_F(NetTest, CloseTakesEntriesFromTheFpgaBeforeFreeing)
{
	std::vector<uint8_t> f = Frame(64, 1);
	ASSERT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), 0);
	kstub_softirq_drain();
	ASSERT_EQ(kstub_netdev_close(dev), 0);

	uint32_t desc[2];
	for (unsigned int i = 0; i < 4; i++) {
		ASSERT_EQ(fpgaSimDescRead(sim, ZPD_CHAN_NET, ZPD_DIR_F2C, i, desc), 0);
		EXPECT_EQ(desc[0], 0u);
		ASSERT_EQ(fpgaSimDescRead(sim, ZPD_CHAN_NET, ZPD_DIR_C2F, i, desc), 0);
		EXPECT_EQ(desc[0] | desc[1], 0u);
	}
	// the FPGA may not send while F2C is pending; the C2F batch is withdrawn
	EXPECT_EQ(Hsh(ZPD_REG_NET_F2C_RING + ZPD_REG_HSH_OFS) & ZPD_HSH_PENDING, ZPD_HSH_PENDING);
	EXPECT_EQ(fpgaSimNetTxTake(sim, nullptr, nullptr), 0);
	FpgaFrame frames[] = { { f.data(), 64 } };
	EXPECT_EQ(fpgaSimNetRx(sim, frames, 1), -EBUSY);

	ASSERT_EQ(kstub_netdev_open(dev), 0);	// and up again
	ASSERT_EQ(fpgaSimNetRx(sim, frames, 1), 0);
	kstub_softirq_drain();
	EXPECT_EQ(Pop(), f);
}

TEST_F(NetTest, FailedOpenFreesItsBuffers)
{
	ASSERT_EQ(kstub_netdev_close(dev), 0);
	kstub_fault_inject(KSTUB_FAULT_SKB_ALLOC, 2, 1);
	EXPECT_EQ(kstub_netdev_open(dev), -ENOMEM);
	uint32_t desc[2];
	for (unsigned int i = 0; i < 4; i++) {
		ASSERT_EQ(fpgaSimDescRead(sim, ZPD_CHAN_NET, ZPD_DIR_F2C, i, desc), 0);
		EXPECT_EQ(desc[0], 0u) << "entry " << i;
	}
	// leak checking at exit finds any receive buffer kept
	ASSERT_EQ(kstub_netdev_open(dev), 0);
}

TEST_F(NetTest, MtuAndMacChecks)
{
	const struct {
		int mtu;
		int ret;
	} mtus[] = { { 67, -EINVAL }, { 68, 0 }, { 1500, 0 }, { 1501, -EINVAL } };
	for (const auto &m : mtus)
		EXPECT_EQ(kstub_netdev_set_mtu(dev, m.mtu), m.ret) << m.mtu;
	EXPECT_EQ(kstub_netdev_mtu(dev), 1500);

	uint8_t mac[6];
	kstub_netdev_get_mac(dev, mac);
	EXPECT_EQ(mac[3], 0xAA);
	EXPECT_EQ(mac[5], 0xCC);
	const uint8_t multicast[6] = { 0x01, 0x00, 0x5E, 0x00, 0x00, 0x01 };
	const uint8_t zero[6] = {};
	const uint8_t good[6] = { 0x02, 1, 2, 3, 4, 5 };
	EXPECT_EQ(kstub_netdev_set_mac(dev, multicast), -EADDRNOTAVAIL);
	EXPECT_EQ(kstub_netdev_set_mac(dev, zero), -EADDRNOTAVAIL);
	EXPECT_EQ(kstub_netdev_set_mac(dev, good), 0);
	kstub_netdev_get_mac(dev, mac);
	EXPECT_EQ(0, memcmp(mac, good, 6));
}

} // namespace
