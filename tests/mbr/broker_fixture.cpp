/*
 * Sets up a broker record over the bench's plain memory and message queues, then feeds its receive
 * handler hand-made messages by direct calls. SetUp fills the record in stages, ending with the
 * register block and a clean log. addModule creates a queue before registering its name, and
 * request plays one MSC exchange through: frame in, announcement on the broker's transmit queue,
 * answer read from the same buffer index. TearDown releases the record first and the bench under
 * it last.
 */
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
	openBench("MBR", IPS_MID_MBR, kQueueDepth);
	// A fatal assertion in openBench only leaves openBench itself, so SetUp has to stop here by
	// hand.
	if (HasFatalFailure())
		return;

	d = static_cast<MbrModuleData *>(calloc(1, sizeof(*d)));
	ASSERT_NE(d, nullptr);
	strcpy(d->cfg.name, "MBR");
	d->rxMq = mbrRx;
	d->txMq = mbrTx;
	ASSERT_EQ(mbrStateInit(d), 0);
	mbrRegistryInit(d);
	ASSERT_EQ(ipsGetComDir(IPS_COM_CHAN_IMG, d->imgDir), 0);
	ASSERT_EQ(ipsGetComDir(IPS_COM_CHAN_MSC, d->mscDir), 0);
	ASSERT_EQ(initMscObjects(d), 0);
	reg32(ZPD_REG_CPU_CTRL) = ZPD_CPU_CTRL_DRIVER_READY;
	const char *step = nullptr;
	ASSERT_EQ(mbrInitRegisters(d, bar(), ZPD_BAR0_LEN, &step), 0);
	d->bInit = 1;
	takeLog();
}

void BrokerFixture::TearDown()
{
	// Still null if SetUp stopped before the allocation.
	if (d) {
		mbrLogListClear(d);
		mbrRegistryClose(d);
		free(d);
	}
	for (const auto &q : queues_)
		mq_unlink(q.c_str());
	closeBench();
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
	// "/RXMQ_HTTPDB" fills the 12 bytes exactly. A longer name would be cut while nameLen still
	// gave its full length.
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

BrokerFixture::Answer BrokerFixture::request(unsigned fid, unsigned oid,
					     const std::vector<uint8_t> &payload)
{
	static uint32_t pid = 0x1000;
	const uint32_t idx = 3;
	IpsMsg msg = {};
	size_t len;

	putRequest(idx, ++pid, 0, fid, oid, payload);
	// Every request uses buffer 3, so the start of the previous answer is overwritten to keep it
	// from passing as the new one.
	memset(channels_.msc(PlainChannels::C2F, idx), 0xEE, 8);
	msg.hdr.eType = IPS_EVENT_TYPE_MSC_RX_DATA;
	msg.hdr.prior = 1;
	msg.msc.rxIdx = idx;
	msg.msc.txIdx = idx;
	rxHandle(msg, IPS_MSG_LEN_MSC_DATA);

	IpsMsg ann;
	EXPECT_TRUE(receive(mbrTx, ann, len)) << "no MSC_TX_DATA announced";
	EXPECT_EQ(ann.hdr.eType, IPS_EVENT_TYPE_MSC_TX_DATA);
	EXPECT_EQ(ann.msc.txIdx, idx);
	Answer a = answerIn(idx);
	EXPECT_EQ(a.pid, pid);
	return a;
}
