/*
 * Plays both the FPGA and the broker for a module's MSC request handling. serve() makes the whole
 * round trip: putRequest() encodes a request into F2C buffer 0, the library serves it from the
 * given object table, and collect() takes the resulting message off the queue and reads the frame
 * it points to. They share mscDir and the queue, which the constructor sets up only inside the
 * test namespace.
 */
#include "msc_bench.h"
#include "module_test_ns.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include <gtest/gtest.h>

namespace modtest {

uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
	// The top byte is cast before its shift because 0x80 or more shifted by 24 does not fit an
	// int. Bytes 78 56 34 12 (hex) give 0x12345678.
	return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | (uint32_t)b.at(at + 3) << 24;
}

uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
	return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

MscBench::MscBench(const char *module, uint8_t moduleId) : moduleId_(moduleId)
{
	IpsModuleCfg cfg{};
	std::snprintf(cfg.name, sizeof(cfg.name), "%s", module);
	cfg.moduleId = moduleId;
	// ZOQ_TEST_LOG_LEVEL=5 shows the module's debug lines when a test fails.
	const char *level = std::getenv("ZOQ_TEST_LOG_LEVEL");
	EXPECT_EQ(ipsLibConfigure(level ? unsigned(std::atoi(level)) : 3u, cfg), 0);

	// The bench stands for the broker: it owns /TXMQ_MBR in the private IPC
	// namespace, and must leave a real broker's queue alone anywhere else.
	if (!inModuleTestNamespace())
		return;
	// O_CREAT alone would open a leftover queue with its old depth and messages.
	mq_unlink(IPS_MQ_NAME_TX_MBR);
	mq_attr attr{};
	attr.mq_maxmsg = 16;
	attr.mq_msgsize = IPS_MQ_MSG_SIZE;
	tx_ = mq_open(IPS_MQ_NAME_TX_MBR, O_CREAT | O_RDWR, 0600, &attr);
	EXPECT_NE(tx_, (mqd_t)-1) << std::strerror(errno);

	for (auto &m : mem_)
		m.assign(kMscBufNum * kMscBufSize, 0);
	IpsLibTestSetup s{};
	s.msc[IPS_COM_F2C] = { kMscBufNum, kMscBufSize, mem_[0].data(), nullptr };
	s.msc[IPS_COM_C2F] = { kMscBufNum, kMscBufSize, mem_[1].data(), nullptr };
	s.mbrRxMq = tx_;	// registration and EWM messages land here too
	s.mbrTxMq = tx_;
	s.drvVersion[0] = 0;
	s.drvVersion[1] = 712;
	s.drvVersion[2] = 3;
	EXPECT_EQ(ipsLibTestSetupChannels(&s), 0);
	EXPECT_EQ(ipsGetComDir(IPS_COM_CHAN_MSC, mscDir), 0);
}

MscBench::~MscBench()
{
	if (tx_ == (mqd_t)-1)
		return;
	mq_close(tx_);
	mq_unlink(IPS_MQ_NAME_TX_MBR);
}

void MscBench::putRequest(uint8_t fid, uint8_t oid, const Payload &p, uint32_t pid)
{
	MscHeader h{};
	h.PID = pid;
	h.MID = moduleId_;
	h.FID = fid;
	h.OID = oid;
	h.PLL = static_cast<uint16_t>(p.data().size());
	IpsComBuf *buf = &mscDir[IPS_COM_F2C].buf[0];
	ASSERT_EQ(ipsMscHeaderEncode(&h, buf), 0);
	ASSERT_LE(p.data().size() + IPS_MSC_HDR_LEN, buf->size);
	if (!p.data().empty())
		std::memcpy(buf->addr + IPS_MSC_HDR_LEN, p.data().data(), p.data().size());
	// Overwrites the previous answer's header, so that a stale one cannot pass for the new.
	std::memset(mscDir[IPS_COM_C2F].buf[0].addr, 0xee, IPS_MSC_HDR_LEN);
}

Answer MscBench::collect(unsigned ms)
{
	Answer a;
	timespec deadline;
	clock_gettime(CLOCK_REALTIME, &deadline);
	// mq_timedreceive wants an absolute time with nanoseconds below one billion: 1500 ms from 10.7
	// s gives 11 s and 1.2e9 ns, carried to 12.2 s. Skipped messages do not extend the wait.
	deadline.tv_sec += ms / 1000;
	deadline.tv_nsec += (ms % 1000) * 1000000L;
	if (deadline.tv_nsec >= 1000000000L) {
		deadline.tv_sec++;
		deadline.tv_nsec -= 1000000000L;
	}
	for (;;) {
		IpsMsg msg{};
		ssize_t n = mq_timedreceive(tx_, reinterpret_cast<char *>(msg.raw), sizeof(msg.raw),
					    nullptr, &deadline);
		if (n < 0)
			return a;
		if (msg.hdr.eType != IPS_EVENT_TYPE_MSC_TX_DATA)
			continue;	// EWM or registration traffic
		EXPECT_EQ(n, IPS_MSG_LEN_MSC_DATA);
		EXPECT_EQ(msg.msc.rxIdx, 0);
		const uint8_t *f = mscDir[IPS_COM_C2F].buf[msg.msc.txIdx].addr;
		a.sent = true;
		std::memcpy(&a.pid, f, 4);
		a.sta = f[4];
		a.cec = f[5];
		uint16_t pll = static_cast<uint16_t>(f[6] | f[7] << 8);
		a.payload.assign(f + IPS_MSC_HDR_LEN, f + IPS_MSC_HDR_LEN + pll);
		return a;
	}
}

Answer MscBench::serve(MscObjDesc *table, uint8_t fid, uint8_t oid, const Payload &p)
{
	putRequest(fid, oid, p);
	IpsMsg msg{};
	msg.msc.hdr.eType = IPS_EVENT_TYPE_MSC_RX_DATA;
	msg.msc.hdr.prior = IPS_MSG_PRIO_NORMAL;
	msg.msc.hdr.txMid = IPS_MID_MBR;
	// Names the buffer putRequest() filled; collect() expects the same rxIdx back.
	msg.msc.rxIdx = 0;
	msg.msc.txIdx = 0;
	ipsMscServeRequest(&msg, mscDir, table);
	Answer a = collect(100);
	EXPECT_TRUE(a.sent) << "no answer for FID " << int(fid) << " OID " << int(oid);
	if (a.sent) {
		EXPECT_EQ(a.pid, 0x0badcafeu);
	}
	return a;
}

} // namespace modtest
