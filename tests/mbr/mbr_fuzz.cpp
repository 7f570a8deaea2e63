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

#include "module_queues.h"
#include "plain_channels.h"

extern "C" {
#include "ips_lib.h"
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

PlainChannels *fpga;
MbrModuleData *d;
mqd_t queues[3];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	/* under the test runner the namespace is private already */
	unshare(CLONE_NEWIPC);
	IpsModuleCfg cfg = {};
	strcpy(cfg.name, "MBR");
	ipsLibConfigure(0, cfg);
	queues[0] = ipsmsg::createNonBlocking(IPS_MQ_NAME_RX_MBR, 8);
	queues[1] = ipsmsg::createNonBlocking(IPS_MQ_NAME_TX_MBR, 8);
	queues[2] = ipsmsg::createNonBlocking("/RXMQ_SYS", 8);

	fpga = new PlainChannels({ kImgNum, { kImgSize, kImgSize }, kMscNum, kMscSize });
	if (fpga->install(queues[0], queues[1]))
		abort();
	uint8_t *bar = fpga->bar();

	d = static_cast<MbrModuleData *>(calloc(1, sizeof(*d)));
	d->rxMq = queues[0];
	d->txMq = queues[1];
	const char *step;
	memcpy(bar + ZPD_REG_CPU_CTRL, "\0\0\1\0", 4);	/* driver ready */
	if (mbrStateInit(d) || ipsGetComDir(IPS_COM_CHAN_IMG, d->imgDir) ||
	    ipsGetComDir(IPS_COM_CHAN_MSC, d->mscDir) || initMscObjects(d) ||
	    mbrInitRegisters(d, bar, ZPD_BAR0_LEN, &step))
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
	IpsMsg m = ipsmsg::fromBytes(data, size, &len);
	uint8_t *bar = fpga->bar();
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
				memcpy(fpga->msc(PlainChannels::F2C, i), data + 4,
				       std::min<size_t>(size - 4, 8));
			memcpy(bar + ZPD_REG_MSC_F2C_HSH, &hsh, 4);
			mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_MSC);
		} else {
			for (uint32_t i = 0; i < kImgNum; i++)
				fpga->imgDesc(PlainChannels::F2C, i) = (data[4] >> i) & 1;
			memcpy(bar + ZPD_REG_IMG_F2C_HSH, &hsh, 4);
			mbrHandleEvent(d, ZPD_EVENT_TYPE_F2C_NDA_IMG);
		}
		mbrHshWatchTick(d);
		break;
	}
	/* the FPGA takes every answer; nothing stays queued */
	memset(bar + ZPD_REG_MSC_C2F_HSH, 0, 4);
	for (mqd_t q : queues)
		ipsmsg::drain(q);
	d->bExit = 0;
	return 0;
}
