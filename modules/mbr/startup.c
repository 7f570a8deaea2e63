/*
 * Broker start-up, in the order the rest of the system relies on: the
 * broker's queues exist before any module starts, the FPGA registers the
 * broker owns are cleared before its threads run.
 */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "ewm.h"
#include "mbr_regs.h"
#include "mbr_state.h"
#include "msc_objects.h"
#include "pcie_thread.h"
#include "registry.h"
#include "rx_thread.h"
#include "startup.h"
#include "tx_thread.h"

/* Brings the broker up in a fixed sequence and ends the process at the first step that fails.
   moduleInit resets the state, creates the queues, initialises the library, copies the channel
   directories and lets mbrInitRegisters check and clear the FPGA registers. Only then does it
   start the threads, which share the one MbrModuleData, and register the broker. This table gives
   the handshake register offsets, by channel (image, then MSC) and by direction. */
static const uint32_t hshOffset[2][2] = {
	{ ZPD_REG_IMG_F2C_HSH, ZPD_REG_IMG_C2F_HSH },
	{ ZPD_REG_MSC_F2C_HSH, ZPD_REG_MSC_C2F_HSH },
};

/* Callers do no cleanup and have no error path after it, so it must not return. */
static void fail(const char *text)
{
	ipsLogPrint(IPS_LOG_ERROR, "moduleInit", "%s", text);
	ipsPrintErrorAndExit("moduleInit");
}

/* Each check first puts its own text into *step, so an early return leaves the name of the failed
   step there; success sets it to NULL. */
int mbrInitRegisters(MbrModuleData *d, uint8_t *bar, uint32_t barLen,
		     const char **step)
{
	uint32_t ctrl;
	unsigned k;

	*step = "Read PCIe BAR(REG) Buffer";
	/* Has to come before the first register access, since the register pointers below are formed
	   from bar without another length check. */
	if (!bar || barLen < MBR_BAR_LEN_MIN)
		return 1;
	d->barAddr = bar;
	d->barLen = barLen;
	d->pCpuCtrlReg = (uint32_t *)(void *)(bar + ZPD_REG_CPU_CTRL);

	*step = "Z&Q PCIe Driver is not operational";
	ctrl = mbrRegRead32(d->pCpuCtrlReg);
	/* Ready together with a fatal error still fails. Up to here the register has only been read,
	   so a failed check leaves it unchanged. */
	if (!(ctrl & ZPD_CPU_CTRL_DRIVER_READY) || (ctrl & ZPD_CPU_CTRL_FATAL_ERROR))
		return 1;
	mbrRegClrBits32(d->pCpuCtrlReg, MBR_CPU_CTRL_START_CLEAR);

	mbrEwmBind(d, bar);
	mbrEwmClearOutputs(d);
	/* Pass 0 is the image channel and pass 1 the MSC channel, matching the rows of hshOffset. */
	for (k = 0; k < 2; k++) {
		uint32_t *f2c = (uint32_t *)(void *)(bar + hshOffset[k][IPS_COM_F2C]);
		uint32_t *c2f = (uint32_t *)(void *)(bar + hshOffset[k][IPS_COM_C2F]);
		IPS_COM_DIR *dir = k == 0 ? d->imgDir : d->mscDir;

		mbrRegWrite32(f2c, 0);
		mbrRegWrite32(c2f, 0);
		dir[IPS_COM_F2C].pComCrtl = f2c;
		dir[IPS_COM_C2F].pComCrtl = c2f;
	}
	*step = NULL;
	return 0;
}

static void createQueue(const char *name, mqd_t *mq)
{
	char text[32];

	snprintf(text, sizeof(text), "mq_open(%s)", name);
	if (ipsMqCreate(name, IPS_MQ_DEPTH_MBR, O_RDWR, mq))
		fail(text);
	snprintf(text, sizeof(text), "mq_perms(%s)", name);
	if (ipsLibMqPerms(name, *mq))
		fail(text);
	/* the queues outlive a broker: what an earlier one left behind (its
	 * own PROCESS_EXIT, stale answers and releases) is not for this one */
	ipsMsgRxFlush(*mq);
}

static void startThread(pthread_t *t, void *(*body)(void *), MbrModuleData *d,
			const char *text)
{
	if (pthread_create(t, NULL, body, d) != 0)
		fail(text);
}

void moduleInit(MbrModuleData *d, unsigned logLevel)
{
	IpsPcieMapInfo map;
	const char *step;

	memset(d, 0, sizeof(*d));
	strcpy(d->cfg.name, MBR_MODULE_NAME);
	d->cfg.moduleId = IPS_MID_MBR;
	d->logLevel = logLevel;
	/* The zeroed record would hold descriptor 0, which can be a valid one; -1 marks the queues as
	   not open yet. */
	d->rxMq = (mqd_t)-1;
	d->txMq = (mqd_t)-1;
	mbrRegistryInit(d);

	if (ipsLibConfigure(logLevel, d->cfg))
		ipsPrintErrorAndExit("moduleInit");

	createQueue(IPS_MQ_NAME_RX_MBR, &d->rxMq);
	createQueue(IPS_MQ_NAME_TX_MBR, &d->txMq);

	if (mbrStateInit(d))
		fail("pthread_mutex_init(mutexCond)");

	if (ipsLibInit())
		ipsPrintErrorAndExit("moduleInit");
	d->drvFd = ipsGetDrvFd();

	/* The copies are taken before mbrInitRegisters, which stores the handshake addresses in them;
	   taking them later could overwrite those addresses. */
	if (ipsGetComDir(IPS_COM_CHAN_IMG, d->imgDir))
		fail("Read shared IMG COM Buffer");
	if (ipsGetComDir(IPS_COM_CHAN_MSC, d->mscDir))
		fail("Read shared MSC COM Buffer");

	if (initMscObjects(d))
		fail("initMscObjects");

	if (ipsGetPcieMapInfo(&map))
		fail("Read PCIe BAR(REG) Buffer");
	if (mbrInitRegisters(d, map.barAddr, map.barLen, &step))
		fail(step);

	if (ipsDrvGetCfgPara(&d->drvCfg))
		fail("PCIe Driver CFG Parameters");
	if (ipsLogEnabled(IPS_LOG_DEBUG))
		ipsDrvCfgPrint(&d->drvCfg);

	/* The threads start this late because they work on the queues, channel copies and register
	   pointers set up above. */
	startThread(&d->rxMqThreadHnd, rxMqThread, d, "pthread_create rxMqThreadHnd");
	startThread(&d->txMqThreadHnd, txMqThread, d, "pthread_create txMqThreadHnd");
	startThread(&d->pcieDrvReadThreadHnd, pcieDrvReadThread, d,
		    "pthread_create pcieDrvReadThreadHnd");
	startThread(&d->hshWatchThreadHnd, hshWatchThread, d,
		    "pthread_create hshWatchThreadHnd");

	/* Comes last, when the thread that serves this queue has already been started. */
	if (ipsModuleRegister(IPS_MID_MBR, IPS_MQ_NAME_RX_MBR))
		fail("ipsModuleRegister(MBR)");
}
