/*
 * The FPGA's PCI function on the kernel stand-in and the driver loaded
 * onto it.
 */
#include <errno.h>
#include <pthread.h>

#include "kstub/kstub.h"
#include "sim_daemon.h"
#include "sim_events.h"
#include "sim_hw.h"
#include "zoq_pcie_drv_ioctl.h"

static struct {
	FpgaSim *fpga;
	pthread_mutex_t softirqLock;	/* one soft-interrupt runner at a time */
	int loaded;
} hw = { .softirqLock = PTHREAD_MUTEX_INITIALIZER };

int simHwCreate(const FpgaSimConfig *cfg)
{
	hw.fpga = fpgaSimCreate(cfg);
	return hw.fpga ? 0 : -ENOMEM;
}

int simHwLoadDriver(void)
{
	int r = init_module();

	hw.loaded = 1;
	return r;
}

void simHwUnloadDriver(void)
{
	if (hw.loaded)
		cleanup_module();
	hw.loaded = 0;
}

void simHwSoftirq(void)
{
	FpgaModel *model = simModel();

	pthread_mutex_lock(&hw.softirqLock);
	kstub_softirq_drain();
	pthread_mutex_unlock(&hw.softirqLock);
	/* the transmit tasklet may have handed NET frames over */
	if (model)
		fpgaModelKick(model);
}

void simHwRaise(unsigned int vector)
{
	fpgaSimRaiseMsi(hw.fpga, vector);
	/* NAPI polls and tasklets run in soft-interrupt context */
	if (vector == ZPD_MSI_NET_F2C || vector == ZPD_MSI_NET_C2F)
		simHwSoftirq();
}

uint32_t simHwRegRead(uint32_t off)
{
	return fpgaSimRegRead(hw.fpga, off);
}

void simHwRegWrite(uint32_t off, uint32_t val)
{
	fpgaSimRegWrite(hw.fpga, off, val);
}

int simHwShmFd(void)
{
	return kstub_shm_fd();
}

/* ---- the FPGA model's view ---------------------------------------------- */

static uint32_t regRead(void *ctx, uint32_t off)
{
	(void)ctx;
	return simHwRegRead(off);
}

static void regWrite(void *ctx, uint32_t off, uint32_t val)
{
	(void)ctx;
	simHwRegWrite(off, val);
}

static void *busToPtr(void *ctx, uint64_t bus, size_t len)
{
	(void)ctx;
	if (bus > UINT32_MAX)
		return NULL;
	return kstub_bus_to_virt((uint32_t)bus, len);
}

/* Through the event path, which keeps the application-exit latch. */
static void raiseMsi(void *ctx, unsigned int vector)
{
	(void)ctx;
	simEvRaise(vector);
}

/* The register file's NET path raises vectors 0 and 3 itself; their soft
 * interrupt work runs right after. */
static int netRx(void *ctx, const void *frame, size_t len)
{
	FpgaFrame f = { .data = frame, .len = (uint32_t)len };
	int r;

	(void)ctx;
	if (len > UINT32_MAX)
		return -EMSGSIZE;
	r = fpgaSimNetRx(hw.fpga, &f, 1);
	if (r == 0)
		simHwSoftirq();
	return r;
}

static int netTxTake(void *ctx, FpgaModelFrameSink sink, void *sinkCtx)
{
	int r;

	(void)ctx;
	r = fpgaSimNetTxTake(hw.fpga, sink, sinkCtx);
	if (r > 0)
		simHwSoftirq();
	return r;
}

void simHwModelView(FpgaModelHw *view)
{
	view->regRead = regRead;
	view->regWrite = regWrite;
	view->busToPtr = busToPtr;
	view->raiseMsi = raiseMsi;
	view->netRx = netRx;
	view->netTxTake = netTxTake;
	view->ctx = NULL;
}
