// Per-image overhead of the manager's image path, measured in-process over
// plain memory standing in for BAR 0 and the IMG buffers: a stand-in FPGA
// thread sends IMG_READY to /RXMQ_IPM and spins on the IMG C2F handshake
// until the manager's receive thread has run vsm_operation (the double,
// doing no work) and handed the result over. The baseline is a POSIX-queue
// ping-pong between two processes, measured in the same run. The FPGA event
// and the broker are not part of this path (ipm_e2e_bench has them).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_stats.h"

#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <unistd.h>

extern "C" {
#include "fpga_data.h"
#include "img_exe_thread.h"
#include "ips_lib.h"
#include "ips_lib_testing.h"
#include "ipm_state.h"
#include "rx_thread.h"
#include "runtime_control.h"
#include "startup.h"
#include "vsm_double.h"
#include "zoq_pcie_drv_ioctl.h"
}

namespace {

using bench::Clock;
constexpr int kWarmup = 2000;
constexpr int kRounds = 20000;
constexpr uint32_t kImgNum = 4, kImgSize = 16384, kResSize = 4096;

IpmModuleData module;
alignas(8) uint8_t bar[ZPD_BAR0_LEN];
std::vector<uint8_t> imgMem[2], mscMem[2];
std::vector<uint32_t> imgDesc[2], mscDesc[2];

mqd_t makeQueue(const char *name, long depth)
{
	struct mq_attr attr = {};

	attr.mq_maxmsg = depth;
	attr.mq_msgsize = IPS_MQ_MSG_SIZE;
	mq_unlink(name);
	mqd_t q = mq_open(name, O_RDWR | O_CREAT, 0600, &attr);
	if (q == (mqd_t)-1) {
		fprintf(stderr, "mq_open(%s): %s\n", name, strerror(errno));
		exit(1);
	}
	return q;
}

void setUpModule(mqd_t &mbrRx, mqd_t &mbrTx)
{
	IpsModuleCfg cfg = {};
	strcpy(cfg.name, IPM_MODULE_NAME);
	cfg.moduleId = IPS_MID_IPM;
	ipsLibConfigure(0, cfg);
	mbrRx = makeQueue(IPS_MQ_NAME_RX_MBR, IPS_MQ_DEPTH_MBR);
	mbrTx = makeQueue(IPS_MQ_NAME_TX_MBR, 8);

	IpsLibTestSetup s = {};
	const uint32_t size[2] = { kImgSize, kResSize };
	for (int k = 0; k < 2; k++) {
		imgMem[k].assign(kImgNum * size[k], 0);
		mscMem[k].assign(8 * 16384, 0);
		imgDesc[k].assign(2 * kImgNum, 0);
		mscDesc[k].assign(16, 0);
		s.img[k] = { kImgNum, size[k], imgMem[k].data(), imgDesc[k].data() };
		s.msc[k] = { 8, 16384, mscMem[k].data(), mscDesc[k].data() };
	}
	s.barAddr = bar;
	s.barLen = sizeof(bar);
	s.mbrRxMq = mbrRx;
	s.mbrTxMq = mbrTx;
	if (ipsLibTestSetupChannels(&s)) {
		fprintf(stderr, "channel set-up failed\n");
		exit(1);
	}

	IpmModuleData *d = &module;
	ipmDefaults(d, 0);
	snprintf(d->workDir, sizeof(d->workDir), "/tmp");
	if (ipmOpenRxQueue(d) || ipmSetupModule(d)) {
		fprintf(stderr, "module set-up failed\n");
		exit(1);
	}
	exe_IPS_EVENT_TYPE_INIT_VSM(d);		// registers: drained below
	for (uint32_t i = 0; i < kImgNum; i++) {
		IdHeader *idh = reinterpret_cast<IdHeader *>(imgMem[0].data() + i * kImgSize);
		IdHeader_init(idh);
		DataId_write(idh, DATA_ID_NETTIME, 512, 4);
	}
}

void drain(mqd_t q)
{
	char m[IPS_MQ_MSG_SIZE];
	struct timespec now = {};

	while (mq_timedreceive(q, m, sizeof(m), nullptr, &now) >= 0)
		;
}

std::vector<double> imagePath()
{
	mqd_t mbrRx, mbrTx;
	setUpModule(mbrRx, mbrTx);
	drain(mbrRx);

	pthread_t rx;
	pthread_create(&rx, nullptr, rxMqReceiveThread, &module);
	ipmSetInit(&module, 1, "bench");

	uint32_t *c2f = reinterpret_cast<uint32_t *>(bar + ZPD_REG_IMG_C2F_HSH);
	std::vector<double> us;
	IpsMsg msg = {};
	msg.hdr.eType = IPS_EVENT_TYPE_IMG_READY;
	msg.hdr.prior = IPS_MSG_PRIO_HIGH;

	for (int k = 0; k < kWarmup + kRounds; k++) {
		uint32_t i = (uint32_t)k % kImgNum;

		imgDesc[0][2 * i + 1] |= ZPD_DESC_OWNER;
		msg.img.imgIdx = (uint8_t)i;
		auto t0 = Clock::now();
		mq_send(module.rxMq, reinterpret_cast<const char *>(msg.raw), IPS_MSG_LEN_IMG,
			IPS_MSG_PRIO_HIGH);
		while (!(ipsShmRead32(c2f) & ZPD_HSH_PENDING))
			;
		auto t1 = Clock::now();
		if (k >= kWarmup)
			us.push_back(bench::us(t0, t1));
		// the FPGA takes the result; the HTTP server's part is not measured
		ipsShmClrBits32(c2f, ZPD_HSH_PENDING);
		drain(mbrRx);
	}

	IpsMsg exitMsg = {};
	exitMsg.hdr.eType = IPS_EVENT_TYPE_PROCESS_EXIT;
	exitMsg.hdr.prior = IPS_MSG_PRIO_EXIT;
	mq_send(module.rxMq, reinterpret_cast<const char *>(exitMsg.raw), IPS_MSG_HDR_LEN,
		IPS_MSG_PRIO_EXIT);
	pthread_join(rx, nullptr);
	// every image ran the program (the double records its first calls only)
	VsmCall last;
	if (!vsmDoubleLast(VSM_CALL_OPERATION, &last)) {
		fprintf(stderr, "vsm_operation was not called as expected\n");
		exit(1);
	}
	return us;
}

} // namespace

int main()
{
	bench::enterIpcNamespace(ZOQ_IN_IPC_NS);
	printf("ipm_bench: in-process, IMG_READY on /RXMQ_IPM to IMG C2F hand-over,\n"
	       "vision runtime double doing no work (see ipm_e2e_bench for the FPGA event)\n");
	std::vector<double> base = bench::pingPong(kWarmup, kRounds);
	std::vector<double> path = imagePath();
	bench::report("POSIX queue ping-pong (baseline)", base);
	bench::report("IMG_READY -> hand-over", path);
	bench::ratio(path, base);
	bench::line("manager_per_image_median", bench::percentile(path, 50), "us",
		    "queue_ping_pong_median", bench::percentile(base, 50));
	return 0;
}
