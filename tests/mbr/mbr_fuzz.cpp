// Fuzzes what reaches the broker from outside: messages on its two queues,
// MSC request frames with their handshake, and image hand-overs. BAR 0 and
// the channels are plain memory; the queues live in a private IPC namespace
// (the test runner's, or one of its own when started by hand as root).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>

extern "C" {
#include "ips_lib.h"
#include "ips_lib_testing.h"
#include "mbr_data.h"
#include "mbr_state.h"
#include "msc_objects.h"
#include "pcie_thread.h"
#include "registry.h"
#include "rx_thread.h"
#include "startup.h"
#include "tx_thread.h"
}

namespace {

constexpr uint32_t kImgNum = 4, kImgSize = 256, kMscNum = 4, kMscSize = 16384;

alignas(8) uint8_t bar[ZPD_BAR0_LEN];
uint8_t imgMem[2][kImgNum * kImgSize], mscMem[2][kMscNum * kMscSize];
uint32_t imgDesc[2][2 * kImgNum], mscDesc[2][2 * kMscNum];
MbrModuleData *d;
mqd_t queues[3];

mqd_t createQueue(const char *name)
{
	struct mq_attr a = {};

	a.mq_maxmsg = 8;
	a.mq_msgsize = IPS_MQ_MSG_SIZE;
	return mq_open(name, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &a);
}

void drain()
{
	char buf[IPS_MQ_MSG_SIZE];

	for (mqd_t q : queues)
		while (mq_receive(q, buf, sizeof(buf), nullptr) >= 0)
			;
}

IpsMsg message(const uint8_t *data, size_t size, size_t *len)
{
	IpsMsg m = {};

	*len = std::min(size, sizeof(m.raw));
	memcpy(m.raw, data, *len);
	return m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	/* under the test runner the namespace is private already */
	unshare(CLONE_NEWIPC);
	IpsModuleCfg cfg = {};
	strcpy(cfg.name, "MBR");
	ipsLibConfigure(0, cfg);
	queues[0] = createQueue(IPS_MQ_NAME_RX_MBR);
	queues[1] = createQueue(IPS_MQ_NAME_TX_MBR);
	queues[2] = createQueue("/RXMQ_SYS");

	IpsLibTestSetup s = {};
	for (int k = 0; k < 2; k++) {
		s.img[k] = { kImgNum, kImgSize, imgMem[k], imgDesc[k] };
		s.msc[k] = { kMscNum, kMscSize, mscMem[k], mscDesc[k] };
	}
	s.barAddr = bar;
	s.barLen = sizeof(bar);
	s.mbrRxMq = queues[0];
	s.mbrTxMq = queues[1];
	if (ipsLibTestSetupChannels(&s))
		abort();

	d = static_cast<MbrModuleData *>(calloc(1, sizeof(*d)));
	d->rxMq = queues[0];
	d->txMq = queues[1];
	const char *step;
	memcpy(bar + ZPD_REG_CPU_CTRL, "\0\0\1\0", 4);	/* driver ready */
	if (mbrStateInit(d) || ipsGetComDir(IPS_COM_CHAN_IMG, d->imgDir) ||
	    ipsGetComDir(IPS_COM_CHAN_MSC, d->mscDir) || initMscObjects(d) ||
	    mbrInitRegisters(d, bar, sizeof(bar), &step))
		abort();
	mbrRegistryInit(d);
	d->bInit = 1;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	uint8_t what = data[0] % 4;
	data++;
	size--;

	size_t len;
	IpsMsg m = message(data, size, &len);
	switch (what) {
	case 0:	/* a message on /RXMQ_MBR, checked as the receive path does */
		if (ipsMsgCheckEventDataLen(m.hdr.eType, len) == 0)
			mbrRxHandleMsg(d, &m, len);
		break;
	case 1:	/* a message on /TXMQ_MBR */
		if (ipsMsgCheckEventDataLen(m.hdr.eType, len) == 0)
			mbrTxHandleMsg(d, &m, len);
		break;
	case 2:	/* MSC frames: handshake word, then frame bytes */
	case 3:	/* images: handshake word, owner bits */
		if (size < 5)
			return 0;
		uint32_t hsh;
		memcpy(&hsh, data, 4);
		if (what == 2) {
			for (uint32_t i = 0; i < kMscNum; i++)
				memcpy(mscMem[0] + i * kMscSize, data + 4,
				       std::min<size_t>(size - 4, 8));
			memcpy(bar + ZPD_REG_MSC_F2C_HSH, &hsh, 4);
			mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_MSC);
		} else {
			for (uint32_t i = 0; i < kImgNum; i++)
				imgDesc[0][2 * i + 1] = (data[4] >> i) & 1;
			memcpy(bar + ZPD_REG_IMG_F2C_HSH, &hsh, 4);
			mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_IMG);
		}
		mbrHshWatchTick(d);
		break;
	}
	/* the FPGA takes every answer; nothing stays queued */
	memset(bar + ZPD_REG_MSC_C2F_HSH, 0, 4);
	drain();
	d->bExit = 0;
	return 0;
}
