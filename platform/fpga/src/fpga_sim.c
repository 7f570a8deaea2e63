/*
 * Simulated FPGA: register file, MSI vectors and the NET channel.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <kstub/kstub.h>
#include <zoq_pcie_drv_ioctl.h>

#include "fpga_sim.h"

struct FpgaSim {
	struct pci_dev *pdev;
	uint8_t *bar;
	unsigned int netRxNext;	/* next NET F2C entry to fill */
};

/* Indexed by channel (NET, IMG, MSC), direction (F2C, C2F), then count or size register. The order
   must match the num and size arrays of FpgaSimConfig, since fpgaSimCreate walks both with the
   same indices. */
static const uint32_t cfgRegs[3][2][2] = {
	{ { ZPD_REG_NET_F2C_NUM, ZPD_REG_NET_F2C_SIZE },
	  { ZPD_REG_NET_C2F_NUM, ZPD_REG_NET_C2F_SIZE } },
	{ { ZPD_REG_IMG_F2C_NUM, ZPD_REG_IMG_F2C_SIZE },
	  { ZPD_REG_IMG_C2F_NUM, ZPD_REG_IMG_C2F_SIZE } },
	{ { ZPD_REG_MSC_F2C_NUM, ZPD_REG_MSC_F2C_SIZE },
	  { ZPD_REG_MSC_C2F_NUM, ZPD_REG_MSC_C2F_SIZE } },
};

/* Same channel and direction order as cfgRegs; each entry is the base to which the table and
   handshake offsets are added. */
static const uint32_t ringRegs[3][2] = {
	{ ZPD_REG_NET_F2C_RING, ZPD_REG_NET_C2F_RING },
	{ ZPD_REG_IMG_F2C_RING, ZPD_REG_IMG_C2F_RING },
	{ ZPD_REG_MSC_F2C_RING, ZPD_REG_MSC_C2F_RING },
};

/* --- the only accessors of shared words --- */

static uint32_t load32(const void *p)
{
	/* Pairs with the release in store32: whoever sees a stored word also sees the memory written
	   before it. The handshake relies on this for frame data and descriptors. */
	return __atomic_load_n((const uint32_t *)p, __ATOMIC_ACQUIRE);
}

static void store32(void *p, uint32_t v)
{
	__atomic_store_n((uint32_t *)p, v, __ATOMIC_RELEASE);
}

uint32_t fpgaSimRegRead(FpgaSim *sim, uint32_t offset)
{
	return load32(sim->bar + offset);
}

void fpgaSimRegWrite(FpgaSim *sim, uint32_t offset, uint32_t val)
{
	store32(sim->bar + offset, val);
}

uint64_t fpgaSimReg64Read(FpgaSim *sim, uint32_t offset)
{
	/* Two separate 32-bit loads, low word first, so the pair is not read as one atomic value. */
	return (uint64_t)fpgaSimRegRead(sim, offset) |
	       ((uint64_t)fpgaSimRegRead(sim, offset + 4) << 32);
}

void fpgaSimSetReady(FpgaSim *sim, int ready)
{
	/* Read back first so that the other status bits keep their values. */
	uint32_t v = fpgaSimRegRead(sim, ZPD_REG_FPGA_STATUS);

	fpgaSimRegWrite(sim, ZPD_REG_FPGA_STATUS,
			ready ? v | ZPD_FPGA_STATUS_READY
			      : v & ~ZPD_FPGA_STATUS_READY);
}

void fpgaSimDefaultConfig(FpgaSimConfig *cfg)
{
	unsigned int d;

	memset(cfg, 0, sizeof(*cfg));
	cfg->version = ZPD_CFG_VERSION;
	for (d = 0; d < 2; d++) {
		cfg->num[ZPD_CHAN_NET][d] = ZPD_CFG_NET_NUM_DEFAULT;
		cfg->size[ZPD_CHAN_NET][d] = ZPD_CFG_NET_SIZE;
		cfg->num[ZPD_CHAN_IMG][d] = ZPD_CFG_IMG_NUM_DEFAULT;
		cfg->size[ZPD_CHAN_IMG][d] = ZPD_CFG_IMG_SIZE_DEFAULT;
		cfg->num[ZPD_CHAN_MSC][d] = ZPD_CFG_MSC_NUM_DEFAULT;
		cfg->size[ZPD_CHAN_MSC][d] = ZPD_CFG_MSC_SIZE_DEFAULT;
	}
	cfg->fpgaPara = ZPD_CFG_FPGA_PARA_DEFAULT;
	cfg->ready = 1;
}

FpgaSim *fpgaSimCreate(const FpgaSimConfig *cfg)
{
	FpgaSim *sim = calloc(1, sizeof(*sim));
	void *bar = NULL;
	unsigned int c, d;

	if (!sim)
		return NULL;
	sim->pdev = kstub_pci_new_device(ZPD_PCI_VENDOR_ID, ZPD_PCI_DEVICE_ID,
					 ZPD_BAR0_LEN, &bar);
	if (!sim->pdev) {
		free(sim);
		return NULL;
	}
	sim->bar = bar;

	/* All registers, the ready bit included, are written before the plug below, so that whatever
	   reacts to the new device finds a complete configuration. */
	fpgaSimRegWrite(sim, ZPD_REG_CFG_VERSION, cfg->version);
	for (c = 0; c < 3; c++) {
		for (d = 0; d < 2; d++) {
			fpgaSimRegWrite(sim, cfgRegs[c][d][0], cfg->num[c][d]);
			fpgaSimRegWrite(sim, cfgRegs[c][d][1], cfg->size[c][d]);
		}
	}
	fpgaSimRegWrite(sim, ZPD_REG_FPGA_PARA, cfg->fpgaPara);
	fpgaSimSetReady(sim, cfg->ready);

	kstub_pci_plug(sim->pdev);
	return sim;
}

void fpgaSimDestroy(FpgaSim *sim)
{
	free(sim);
}

struct pci_dev *fpgaSimPciDev(FpgaSim *sim)
{
	return sim->pdev;
}

int fpgaSimRaiseMsi(FpgaSim *sim, unsigned int vector)
{
	return kstub_pci_raise_msi(sim->pdev, vector);
}

/* --- rings --- */

struct fpgaRing {
	uint32_t num;
	uint32_t *desc;		/* num x 2 words */
	uint32_t hshOfs;
};

/* Looks the ring up afresh on each call, so a table that the driver sets up or moves later is
   picked up. A count of zero or an address that does not translate gives -ENODEV, and then r must
   not be used. */
static int fpgaRingGet(FpgaSim *sim, unsigned int chan, unsigned int dir,
		       struct fpgaRing *r)
{
	uint32_t ring = ringRegs[chan][dir];
	uint32_t tab = fpgaSimRegRead(sim, ring + ZPD_REG_DESC_TAB_OFS);

	/* The entry count sits in the upper bits of the ring's first register. */
	r->num = fpgaSimRegRead(sim, ring) >> ZPD_RING_NUM_SHIFT;
	r->hshOfs = ring + ZPD_REG_HSH_OFS;
	r->desc = r->num ? kstub_bus_to_virt(tab, r->num * ZPD_DESC_ENTRY_SIZE)
			 : NULL;
	return r->desc ? 0 : -ENODEV;
}

int fpgaSimDescRead(FpgaSim *sim, unsigned int chan, unsigned int dir,
		    unsigned int idx, uint32_t word[2])
{
	struct fpgaRing r;

	if (chan > 2 || dir > 1 || fpgaRingGet(sim, chan, dir, &r))
		return -ENODEV;
	if (idx >= r.num)
		return -EINVAL;
	word[0] = load32(&r.desc[2 * idx]);
	word[1] = load32(&r.desc[2 * idx + 1]);
	return 0;
}

/* Producer side of a hand-over: the pending bit goes out last. */
static void fpgaHshPublish(FpgaSim *sim, uint32_t ofs, uint32_t num,
			   uint32_t idx)
{
	uint32_t v = fpgaSimRegRead(sim, ofs);
	/* The sequence number wraps at eight bits: after 255 the sum is 256, which is stored as 0. */
	uint32_t seq = ((v & ZPD_HSH_SEQ_MASK) >> ZPD_HSH_SEQ_SHIFT) + 1;

	v &= ZPD_HSH_BYTE0_KEEP | ZPD_HSH_ERROR;
	v |= ((seq & 0xFF) << ZPD_HSH_SEQ_SHIFT) |
	     ((num & 0xFF) << ZPD_HSH_NUM_SHIFT) |
	     ((idx & 0xFF) << ZPD_HSH_IDX_SHIFT);
	/* Number, index and sequence are written while pending is still clear, then again with it set.
	   A reader that sees the pending bit therefore sees the fields of this batch. */
	fpgaSimRegWrite(sim, ofs, v);
	fpgaSimRegWrite(sim, ofs, v | ZPD_HSH_PENDING);
}

/* Delivers n frames as one batch: buffers first, then descriptors, handshake and vector. -EBUSY
   means the previous batch is still pending, and nothing is touched then. Does not run the
   soft-interrupt work; the caller does that. */
int fpgaSimNetRx(FpgaSim *sim, const FpgaFrame *frames, unsigned int n)
{
	uint32_t bufSize = fpgaSimRegRead(sim, ZPD_REG_NET_F2C_SIZE);
	struct fpgaRing r;
	unsigned int i, first;

	if (fpgaRingGet(sim, ZPD_CHAN_NET, ZPD_DIR_F2C, &r))
		return -ENODEV;
	if (n == 0 || n > r.num)
		return -EINVAL;
	if (fpgaSimRegRead(sim, r.hshOfs) & ZPD_HSH_PENDING)
		return -EBUSY;

	/* With 4 entries, netRxNext 3 and n 2, entries 3 and 0 are filled, the handshake says index 3
	   and number 2, and the next batch starts at 1. */
	first = sim->netRxNext % r.num;
	for (i = 0; i < n; i++) {
		unsigned int e = (first + i) % r.num;
		uint32_t bus = load32(&r.desc[2 * e]);
		uint32_t len = frames[i].len;
		/* A longer frame is cut to the buffer, while the descriptor reports its full length: for
		   3000 bytes and a 2048-byte buffer, 2048 are copied and 3000 is stored. */
		uint32_t copy = len < bufSize ? len : bufSize;
		void *buf = bus ? kstub_bus_to_virt(bus, bufSize) : NULL;
		uint32_t w1;

		/* Leaving here publishes nothing and keeps netRxNext, so the next call fills the same
		   entries again. */
		if (!buf)
			return -ENODEV;
		memcpy(buf, frames[i].data, copy);
		w1 = load32(&r.desc[2 * e + 1]) & ZPD_DESC_KEEP_BITS;
		store32(&r.desc[2 * e + 1], w1 | (len << ZPD_DESC_LEN_SHIFT));
	}
	sim->netRxNext = (first + n) % r.num;
	fpgaHshPublish(sim, r.hshOfs, n, first);
	fpgaSimRaiseMsi(sim, ZPD_MSI_NET_F2C);
	return 0;
}

/* Hands the pending batch to sink in ring order and returns its frame count, 0 when none is
   pending, or -ENODEV without a ring. The data points into the driver's buffers, which are given
   back after the loop, so sink must copy what it wants to keep. */
int fpgaSimNetTxTake(FpgaSim *sim, FpgaFrameSink sink, void *ctx)
{
	struct fpgaRing r;
	uint32_t hsh, num, idx, k;

	if (fpgaRingGet(sim, ZPD_CHAN_NET, ZPD_DIR_C2F, &r))
		return -ENODEV;
	hsh = fpgaSimRegRead(sim, r.hshOfs);
	if (!(hsh & ZPD_HSH_PENDING))
		return 0;
	num = (hsh & ZPD_HSH_NUM_MASK) >> ZPD_HSH_NUM_SHIFT;
	idx = (hsh & ZPD_HSH_IDX_MASK) >> ZPD_HSH_IDX_SHIFT;

	for (k = 0; k < num; k++) {
		unsigned int e = (idx + k) % r.num;
		uint32_t bus = load32(&r.desc[2 * e]);
		uint32_t len = load32(&r.desc[2 * e + 1]) >> ZPD_DESC_LEN_SHIFT;
		const void *data = kstub_bus_to_virt(bus, len);

		/* A frame whose address does not translate is passed over but still counts in the result. */
		if (data && sink)
			sink(ctx, data, len);
	}
	/* batch sent: the CPU side may release it */
	fpgaSimRegWrite(sim, r.hshOfs, hsh & ~ZPD_HSH_PENDING);
	/* Raised after pending is cleared, so that the handler finds the batch already released. */
	fpgaSimRaiseMsi(sim, ZPD_MSI_NET_C2F);
	return (int)num;
}
