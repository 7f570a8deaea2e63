#include "broker_fixture.h"
#include "queue_probe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include "log_list.h"
#include "mbr_regs.h"
#include "mbr_state.h"
#include "msc_objects.h"
#include "registry.h"
#include "rx_thread.h"
#include "startup.h"
}

void BrokerFixture::SetUp()
{
	// the log goes to standard error; keep it in a file for assertions
	log_ = std::make_unique<StreamCapture>();

	IpsModuleCfg cfg = {};
	strcpy(cfg.name, "MBR");
	ASSERT_EQ(ipsLibConfigure(IPS_LOG_DEBUG, cfg), 0);

	rxMq = queueprobe::createFresh(IPS_MQ_NAME_RX_MBR, kQueueDepth);
	txMq = queueprobe::createFresh(IPS_MQ_NAME_TX_MBR, kQueueDepth);
	ASSERT_NE(rxMq, (mqd_t)-1) << "run under tests/tools/in-ipc-ns";
	ASSERT_NE(txMq, (mqd_t)-1);
	queues_ = { IPS_MQ_NAME_RX_MBR, IPS_MQ_NAME_TX_MBR };

	IpsLibTestSetup s = {};
	for (int k = 0; k < 2; k++) {
		imgMem_[k].assign(kImgNum * kImgSize, 0);
		mscMem_[k].assign(kMscNum * kMscSize, 0);
		imgDesc_[k].assign(2 * kImgNum, 0);
		mscDesc_[k].assign(2 * kMscNum, 0);
		s.img[k] = { kImgNum, kImgSize, imgMem_[k].data(), imgDesc_[k].data() };
		s.msc[k] = { kMscNum, kMscSize, mscMem_[k].data(), mscDesc_[k].data() };
	}
	s.barAddr = bar_;
	s.barLen = sizeof(bar_);
	s.mbrRxMq = rxMq;
	s.mbrTxMq = txMq;
	ASSERT_EQ(ipsLibTestSetupChannels(&s), 0);

	d = static_cast<MbrModuleData *>(calloc(1, sizeof(*d)));
	ASSERT_NE(d, nullptr);
	d->cfg = cfg;
	d->rxMq = rxMq;
	d->txMq = txMq;
	ASSERT_EQ(mbrStateInit(d), 0);
	mbrRegistryInit(d);
	ASSERT_EQ(ipsGetComDir(IPS_COM_CHAN_IMG, d->imgDir), 0);
	ASSERT_EQ(ipsGetComDir(IPS_COM_CHAN_MSC, d->mscDir), 0);
	ASSERT_EQ(initMscObjects(d), 0);
	reg32(ZPD_REG_CPU_CTRL) = ZPD_CPU_CTRL_DRIVER_READY;
	const char *step = nullptr;
	ASSERT_EQ(mbrInitRegisters(d, bar_, sizeof(bar_), &step), 0);
	d->bInit = 1;
	takeLog();
}

void BrokerFixture::TearDown()
{
	if (d) {
		mbrLogListClear(d);
		mbrRegistryClose(d);
		free(d);
	}
	for (const auto &q : queues_)
		mq_unlink(q.c_str());
	if (rxMq != (mqd_t)-1)
		mq_close(rxMq);
	if (txMq != (mqd_t)-1)
		mq_close(txMq);
	log_.reset();
}

uint32_t &BrokerFixture::reg32(uint32_t offset)
{
	return *reinterpret_cast<uint32_t *>(bar_ + offset);
}

uint64_t &BrokerFixture::reg64(uint32_t offset)
{
	return *reinterpret_cast<uint64_t *>(bar_ + offset);
}

mqd_t BrokerFixture::addModule(unsigned id, const std::string &name, long depth)
{
	mqd_t q = queueprobe::createFresh(name.c_str(), depth);

	EXPECT_NE(q, (mqd_t)-1) << name;
	queues_.push_back(name);
	sendRegister(id, name);
	return q;
}

void BrokerFixture::sendRegister(unsigned id, const std::string &name)
{
	IpsMsg msg = {};

	msg.hdr.eType = IPS_EVENT_TYPE_REGISTER_IPSM;
	msg.hdr.prior = 1;
	msg.hdr.txMid = (uint8_t)id;
	msg.reg.nameLen = (uint16_t)name.size();
	memcpy(msg.reg.name, name.data(), std::min<size_t>(name.size(), 12));
	rxHandle(msg, IPS_MSG_LEN_REGISTER);
}

void BrokerFixture::sendUnregister(unsigned id)
{
	IpsMsg msg = {};

	msg.hdr.eType = IPS_EVENT_TYPE_UNREGISTER_IPSM;
	msg.hdr.prior = 1;
	msg.hdr.txMid = (uint8_t)id;
	rxHandle(msg, IPS_MSG_HDR_LEN);
}

void BrokerFixture::rxHandle(const IpsMsg &msg, size_t len)
{
	mbrRxHandleMsg(d, &msg, len);
}

void BrokerFixture::putRequest(uint32_t idx, uint32_t pid, unsigned mid,
			       unsigned fid, unsigned oid,
			       const std::vector<uint8_t> &payload, int pllOverride)
{
	mscframe::putRequest(mscMem_[0].data() + idx * kMscSize, pid, mid, fid, oid,
			     payload, pllOverride);
}

BrokerFixture::Answer BrokerFixture::answerIn(uint32_t idx)
{
	return mscframe::readAnswer(mscMem_[1].data() + idx * kMscSize, kMscSize);
}

BrokerFixture::Answer BrokerFixture::request(unsigned fid, unsigned oid,
					     const std::vector<uint8_t> &payload)
{
	static uint32_t pid = 0x1000;
	const uint32_t idx = 3;
	IpsMsg msg = {};
	size_t len;

	putRequest(idx, ++pid, 0, fid, oid, payload);
	memset(mscMem_[1].data() + idx * kMscSize, 0xEE, 8);
	msg.hdr.eType = IPS_EVENT_TYPE_MSC_RX_DATA;
	msg.hdr.prior = 1;
	msg.msc.rxIdx = idx;
	msg.msc.txIdx = idx;
	rxHandle(msg, IPS_MSG_LEN_MSC_DATA);

	IpsMsg ann;
	EXPECT_TRUE(receive(txMq, ann, len)) << "no MSC_TX_DATA announced";
	EXPECT_EQ(ann.hdr.eType, IPS_EVENT_TYPE_MSC_TX_DATA);
	EXPECT_EQ(ann.msc.txIdx, idx);
	Answer a = answerIn(idx);
	EXPECT_EQ(a.pid, pid);
	return a;
}

bool BrokerFixture::receive(mqd_t q, IpsMsg &msg, size_t &len, unsigned ms)
{
	memset(&msg, 0, sizeof(msg));
	long n = queueprobe::receiveWithin(q, msg.raw, sizeof(msg.raw), ms);
	if (n < 0)
		return false;
	len = (size_t)n;
	return true;
}

long BrokerFixture::pending(mqd_t q)
{
	return queueprobe::pending(q);
}

std::string BrokerFixture::takeLog()
{
	return log_ ? log_->take() : std::string();
}
