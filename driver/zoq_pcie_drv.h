/* SPDX-License-Identifier: GPL-2.0 */
/*
 * zoq_pcie_drv: module data and the functions the driver's files offer
 * each other.
 */
#ifndef ZOQ_PCIE_DRV_H
#define ZOQ_PCIE_DRV_H

#include <linux/types.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/kfifo.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/pci.h>
#include <linux/spinlock.h>
#include <linux/wait.h>

#include "include/zoq_pcie_drv_ioctl.h"
#include "ring_man.h"

#define ZPD_MAX_BUFS		128
#define ZPD_CHAN_NUM		3
#define ZPD_DIR_NUM		2
#define ZPD_EVENT_FIFO_SIZE	8
#define ZPD_NAME_SIZE		52
#define ZPD_NET_IF_NAME		"zoq0"

/* One DMA buffer or descriptor table. */
struct BufferObj {
	u32 hnd;		/* 0: none */
	u32 size;
	void *kAddr;		/* kernel address */
	struct sk_buff *skb;	/* NET buffers: the socket buffer */
	dma_addr_t busAddr;
};

/* BAR 0: device memory, reached only through the I/O accessors. */
struct ZpdBar {
	u32 hnd;
	u32 size;
	void __iomem *ioAddr;	/* its kernel mapping */
	phys_addr_t physAddr;
};

/* One descriptor, little-endian, shared with the FPGA. */
struct DescEntry {
	__le32 dtPhyBufAddr;
	__le32 ctrl;		/* bit 0 owner, bit 7 error, 8..31 length */
};

/* One direction of a COM channel. */
struct ComChanDir {
	struct BufferObj buffers[ZPD_MAX_BUFS];
	u32 num;
	u32 bufSize;
	u32 objHndRange[2];
	struct BufferObj descTab;
	void __iomem *ringSizeReg;
	void __iomem *descTabReg;
	void __iomem *hshReg;
	RingMan ring;
	char name[ZPD_NAME_SIZE];
	u32 dir;
	u32 chan;
};

struct ComChannel {
	struct ComChanDir dir[ZPD_DIR_NUM];
};

/* The address of an entry is the cookie of its interrupt. */
struct ZpdIrqEntry {
	u32 irq;
	u32 vector;
	u32 requested;
};

struct ZpdIrqMan {
	spinlock_t lock;
	DECLARE_KFIFO(fifo, u8, ZPD_EVENT_FIFO_SIZE);
	wait_queue_head_t wqRead;
};

/* A NET F2C hand-over being passed up across NAPI polls. */
struct ZpdRxBatch {
	bool active;	/* entries of the hand-over still to pass up */
	bool drained;	/* finished on an exhausted budget: repoll ends it */
	u32 left;
	u32 idx;
};

struct ZpdModuleData {
	struct mutex ioctlLock;
	struct mutex mmapLock;
	struct mutex readLock;
	wait_queue_head_t wqOpen;
	ZpdDrvCfgPara cfg;
	struct ZpdIrqEntry irqTab[ZPD_MSI_COUNT];
	struct ZpdIrqMan irqMan;
	int msiNum;
	struct pci_dev *pdev;
	struct file_operations fops;
	dev_t devNum;
	struct cdev *cdev;
	struct class *cls;
	struct device *devNode;
	struct ZpdBar bar0;
	struct ComChannel chan[ZPD_CHAN_NUM];
	bool devEnabled;
	bool regionsRequested;
	struct tasklet_struct txTasklet;
	spinlock_t txLock;
	struct net_device_stats netStats;
	struct napi_struct napi;
	struct net_device *netDev;
	void *netPriv;
	struct net_device_ops netOps;
	struct ZpdRxBatch rxBatch;
	bool netUp;
	bool netRegistered;
	bool initFailure;
	bool irqEnabled;
	bool bar0Mapped;
	void __iomem *fpgaStatusReg;
	void __iomem *cpuCtrlReg;
	/*
	 * stateLock guards probed and mapping. probed is set where the probe
	 * wakes the openers and cleared first thing in remove, both also under
	 * the ioctl and mmap locks, so open, ioctls and mmap never see a
	 * device half set up or half torn down.
	 */
	spinlock_t stateLock;
	bool probed;
	struct address_space *mapping;	/* of the device node: user mappings */
};

extern struct ZpdModuleData *pPciDrv;

static inline struct ComChanDir *zpdDir(unsigned int chan, unsigned int dir)
{
	return &pPciDrv->chan[chan].dir[dir];
}

/* zpd_probe.c */
extern struct pci_driver m_pciDrvStruct;
int checkBitFieldMemLayout(void);
int freeMsiIrq(struct ZpdModuleData *md);

/* zpd_channels.c */
void zpdHndReset(void);
u32 zpdNextHnd(void);
void zpdChannelsDescribe(struct ZpdModuleData *md);
int zpdChannelsAlloc(struct ZpdModuleData *md);
void releaseAllComChannels(struct ZpdModuleData *md);
struct BufferObj *searchBufferObj(u32 hnd);

/* zpd_chardev.c */
int zpdChardevCreate(struct ZpdModuleData *md);
void zpdChardevDestroy(struct ZpdModuleData *md);
void zpdSetProbed(struct ZpdModuleData *md, bool probed);
void zpdRevokeUserMappings(struct ZpdModuleData *md);

/* zpd_irq.c */
irqreturn_t pciMsiIsrFnc(int irq, void *cookie);
irqreturn_t zpdRaiseVector(unsigned int vector);
void zpdIrqInit(struct ZpdModuleData *md);
void zpdIrqStop(struct ZpdModuleData *md);

/* zpd_netdev.c */
void zpdNetResetCounters(void);
int zpdNetCreate(struct ZpdModuleData *md);
void zpdNetUnregister(struct ZpdModuleData *md);
void zpdNetFree(struct ZpdModuleData *md);
void zpdNetDetach(struct ZpdModuleData *md);
void zpdNetAttach(struct ZpdModuleData *md);

/* zpd_netdev.c, receive buffers */
int mallocSkbAndInitDescTab(struct BufferObj *o, u32 size,
			    struct DescEntry *desc);

/* zpd_fatal.c */
void setUnrecoverableError(int line, const char *text) __attribute__((noreturn));
void printHexDump(const void *addr, u32 len);
void dumpStream(const char *name, const void *addr, u32 len);

#define ZPD_DRV_FATAL_ERROR_SW_BUG	"ZPD_DRV_FATAL_ERROR_SW_BUG"
#define ZPD_DRV_FATAL_ERROR_OUT_OF_MEM	"ZPD_DRV_FATAL_ERROR_OUT_OF_MEM"

/* zpd_test_cmds.c */
void zpdTestCmdsReset(void);
long zpdTestIrq(const ZpdIoctlArg *arg);
long zpdTestMscFrames(const ZpdIoctlArg *arg);
long zpdDumpBuffer(const ZpdIoctlArg *arg);

#endif /* ZOQ_PCIE_DRV_H */
