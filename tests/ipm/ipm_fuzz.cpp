// Fuzzes what reaches the manager from outside: messages on its receive
// and execution queues, MSC request frames for its objects, image input
// blocks with whatever directory the FPGA wrote, and forged messages in its
// request queue. BAR 0 and the channels are plain memory, the vision
// runtime is the double; the queues live in an IPC namespace of its own.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <unistd.h>

extern "C" {
#include "img_exe_thread.h"
#include "img_proc_request.h"
#include "ips_lib.h"
#include "ips_lib_testing.h"
#include "ipm_data.h"
#include "rx_thread.h"
#include "runtime_control.h"
#include "startup.h"
#include "vsm_double.h"
#include "zoq_pcie_drv_ioctl.h"
}

namespace {

constexpr uint32_t kImgNum = 4, kImgSize = 8192, kResSize = 1024;
constexpr uint32_t kMscNum = 4, kMscSize = 16384;

alignas(8) uint8_t bar[ZPD_BAR0_LEN];
alignas(8) uint8_t imgMem[2][kImgNum * kImgSize];
alignas(8) uint8_t mscMem[2][kMscNum * kMscSize];
uint32_t imgDesc[2][2 * kImgNum], mscDesc[2][2 * kMscNum];
IpmModuleData module;
mqd_t mbrRx, mbrTx;
// stored files go nowhere: their writes fail and are answered as failures
const char *kNoDir = "/nonexistent-ipm-fuzz";

mqd_t createQueue(const char *name, long depth)
{
	struct mq_attr a = {};

	a.mq_maxmsg = depth;
	a.mq_msgsize = IPS_MQ_MSG_SIZE;
	return mq_open(name, O_RDWR | O_CREAT | O_NONBLOCK, 0600, &a);
}

void drain(mqd_t q)
{
	char buf[IPS_MQ_MSG_SIZE];
	struct timespec past = {};

	while (mq_timedreceive(q, buf, sizeof(buf), nullptr, &past) >= 0)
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
	// queues of our own, deep enough for the module's
	if (unshare(CLONE_NEWIPC) == 0) {
		FILE *f = fopen("/proc/sys/fs/mqueue/msg_max", "w");
		if (f) {
			fputs("256", f);
			fclose(f);
		}
	}
	IpsModuleCfg cfg = {};
	strcpy(cfg.name, IPM_MODULE_NAME);
	cfg.moduleId = IPS_MID_IPM;
	ipsLibConfigure(0, cfg);
	mbrRx = createQueue(IPS_MQ_NAME_RX_MBR, 8);
	mbrTx = createQueue(IPS_MQ_NAME_TX_MBR, 8);

	IpsLibTestSetup s = {};
	const uint32_t size[2] = { kImgSize, kResSize };
	for (int k = 0; k < 2; k++) {
		s.img[k] = { kImgNum, size[k], imgMem[k], imgDesc[k] };
		s.msc[k] = { kMscNum, kMscSize, mscMem[k], mscDesc[k] };
	}
	s.barAddr = bar;
	s.barLen = sizeof(bar);
	s.mbrRxMq = mbrRx;
	s.mbrTxMq = mbrTx;
	if (mbrRx == (mqd_t)-1 || mbrTx == (mqd_t)-1 || ipsLibTestSetupChannels(&s))
		abort();

	IpmModuleData *d = &module;
	ipmDefaults(d, 0);
	snprintf(d->workDir, sizeof(d->workDir), ".");
	snprintf(d->acqConfigPath, sizeof(d->acqConfigPath), "%s/iacfg", kNoDir);
	snprintf(d->cameraModelPath, sizeof(d->cameraModelPath), "%s/cammodel", kNoDir);
	if (ipmOpenRxQueue(d) || ipmSetupModule(d))
		abort();
	d->TIMEOUT = 0;		// every check cancels what it finds
	exe_IPS_EVENT_TYPE_INIT_VSM(d);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	IpmModuleData *d = &module;

	if (size < 3)
		return 0;
	const uint8_t what = data[0] % 4, arg = data[1], arg2 = data[2];
	data += 3;
	size -= 3;

	size_t len;
	IpsMsg m = message(data, size, &len);
	switch (what) {
	case 0: {	/* an MSC request frame in buffer arg */
		uint32_t idx = arg % kMscNum;
		memcpy(mscMem[0] + idx * kMscSize, data, std::min<size_t>(size, kMscSize));
		IpsMsg rx = {};
		rx.hdr.eType = IPS_EVENT_TYPE_MSC_RX_DATA;
		rx.msc.rxIdx = rx.msc.txIdx = (uint8_t)idx;
		ipmRxHandle(d, &rx, IPS_MSG_LEN_MSC_DATA);
		break;
	}
	case 1: {	/* an image block as the FPGA wrote it */
		uint32_t idx = arg % (kImgNum + 1);
		if (idx < kImgNum)
			memcpy(imgMem[0] + idx * kImgSize, data, std::min<size_t>(size, kImgSize));
		memcpy(bar + ZPD_REG_IMG_C2F_HSH, &arg2, 1);
		vsmDoubleSetOperationResult(arg2 >> 1);
		d->acqConfig.v100.skip_image_processing = arg2 & 0x80;
		IpsMsg rx = {};
		rx.hdr.eType = IPS_EVENT_TYPE_IMG_READY;
		rx.img.imgIdx = (uint8_t)idx;
		ipmRxHandle(d, &rx, IPS_MSG_LEN_IMG);
		break;
	}
	case 2:		/* any message on /RXMQ_IPM, checked as the receive path does */
		if (ipsMsgCheckEventDataLen(m.hdr.eType, len) == 0)
			ipmRxHandle(d, &m, len);
		break;
	case 3:		/* forged messages in the request queues */
		ipmExeHandle(d, &m, len);
		if (len >= IPS_MSG_HDR_LEN)
			mq_send(d->ippMq, reinterpret_cast<const char *>(m.raw), len, 1);
		checkImgProcReqTimeOut(d);
		break;
	}
	for (mqd_t q : { mbrRx, mbrTx, d->rxMq, d->ippMq, d->ipeMq })
		drain(q);
	d->bExit = 0;
	return 0;
}
