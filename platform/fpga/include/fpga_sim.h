/*
 * Simulated FPGA: the PCIe function zoq_pcie_drv drives. Its BAR 0 register
 * file lives in the kernel stand-in's shared-memory file; it raises MSI
 * vectors and moves Ethernet frames through the NET channel rings.
 *
 * Every register and descriptor word is accessed as one atomic 32-bit
 * operation: loads acquire, stores release.
 */
#ifndef FPGA_SIM_H
#define FPGA_SIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct pci_dev;

/* Values the FPGA presents in its configuration registers (0: unset). */
typedef struct FpgaSimConfig {
	uint32_t version;
	uint32_t num[3][2];	/* [channel NET, IMG, MSC][direction F2C, C2F] */
	uint32_t size[3][2];
	uint32_t fpgaPara;
	int ready;		/* FPGA status bit 17 from the start */
} FpgaSimConfig;

typedef struct FpgaSim FpgaSim;

typedef struct FpgaFrame {
	const void *data;
	uint32_t len;		/* announced length; above the buffer size only
				   the buffer size is copied */
} FpgaFrame;

typedef void (*FpgaFrameSink)(void *ctx, const void *data, uint32_t len);

/* The configured defaults: version 1, counts and sizes, parameter word. */
void fpgaSimDefaultConfig(FpgaSimConfig *cfg);

/* Creates the function and its register file, then plugs it into the bus
 * (a loaded driver probes it at once). Create it before the driver loads
 * when the probe should run inside the module start. */
FpgaSim *fpgaSimCreate(const FpgaSimConfig *cfg);
void fpgaSimDestroy(FpgaSim *sim);
struct pci_dev *fpgaSimPciDev(FpgaSim *sim);

uint32_t fpgaSimRegRead(FpgaSim *sim, uint32_t offset);
void fpgaSimRegWrite(FpgaSim *sim, uint32_t offset, uint32_t val);
uint64_t fpgaSimReg64Read(FpgaSim *sim, uint32_t offset);
void fpgaSimSetReady(FpgaSim *sim, int ready);

/* Runs the driver's handler of the vector: 1 handled, 0 not, -1 none. */
int fpgaSimRaiseMsi(FpgaSim *sim, unsigned int vector);

/* Descriptor word of a channel direction's table (through its bus address). */
int fpgaSimDescRead(FpgaSim *sim, unsigned int chan, unsigned int dir,
		    unsigned int idx, uint32_t word[2]);

/* Hands frames over in NET F2C and raises vector 0. 0, -EBUSY while the
 * CPU has not taken the last batch, -EINVAL for a count the ring cannot
 * hold, -ENODEV when an entry has no receive buffer. */
int fpgaSimNetRx(FpgaSim *sim, const FpgaFrame *frames, unsigned int n);

/* Takes the pending NET C2F batch: every frame goes to the sink, then the
 * pending bit is cleared and vector 3 raised. Returns the frame count, 0
 * when nothing is pending, or a negative errno. */
int fpgaSimNetTxTake(FpgaSim *sim, FpgaFrameSink sink, void *ctx);

#ifdef __cplusplus
}
#endif

#endif /* FPGA_SIM_H */
