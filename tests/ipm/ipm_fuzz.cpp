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

#include "module_queues.h"
#include "plain_channels.h"

extern "C" {
#include "img_exe_thread.h"
#include "img_proc_request.h"
#include "ips_lib.h"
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

PlainChannels *fpga;
IpmModuleData module;
mqd_t mbrRx, mbrTx;
// stored files go nowhere: their writes fail and are answered as failures
const char *kNoDir = "/nonexistent-ipm-fuzz";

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
	mbrRx = ipsmsg::createNonBlocking(IPS_MQ_NAME_RX_MBR, 8);
	mbrTx = ipsmsg::createNonBlocking(IPS_MQ_NAME_TX_MBR, 8);

	fpga = new PlainChannels({ kImgNum, { kImgSize, kResSize }, kMscNum, kMscSize });
	if (mbrRx == (mqd_t)-1 || mbrTx == (mqd_t)-1 || fpga->install(mbrRx, mbrTx))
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
	IpsMsg m = ipsmsg::fromBytes(data, size, &len);
	switch (what) {
	case 0: {	/* an MSC request frame in buffer arg */
		uint32_t idx = arg % kMscNum;
		memcpy(fpga->msc(PlainChannels::F2C, idx), data, std::min<size_t>(size, kMscSize));
		IpsMsg rx = {};
		rx.hdr.eType = IPS_EVENT_TYPE_MSC_RX_DATA;
		rx.msc.rxIdx = rx.msc.txIdx = (uint8_t)idx;
		ipmRxHandle(d, &rx, IPS_MSG_LEN_MSC_DATA);
		break;
	}
	case 1: {	/* an image block as the FPGA wrote it */
		uint32_t idx = arg % (kImgNum + 1);
		if (idx < kImgNum)
			memcpy(fpga->img(PlainChannels::F2C, idx), data, std::min<size_t>(size, kImgSize));
		memcpy(fpga->bar() + ZPD_REG_IMG_C2F_HSH, &arg2, 1);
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
		ipsmsg::drain(q);
	d->bExit = 0;
	return 0;
}
