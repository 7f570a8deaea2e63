/*
 * The simulated hardware in the daemon: the FPGA's PCI function (register
 * file in the shared file), the driver loaded on the kernel stand-in, MSI
 * vectors and the soft-interrupt work they start.
 */
#ifndef SIM_HW_H
#define SIM_HW_H

#include <stddef.h>
#include <stdint.h>

#include "fpga_model.h"
#include "fpga_sim.h"

/* Adds the FPGA's PCI function, powered on as cfg says; 0 or -errno. */
int simHwCreate(const FpgaSimConfig *cfg);
/* Module init with the probe of the FPGA; 0 when the driver is ready. */
int simHwLoadDriver(void);
/* Module exit. */
void simHwUnloadDriver(void);

/* What the FPGA model needs to reach the hardware. */
void simHwModelView(FpgaModelHw *hw);

/* Raises an MSI vector and runs the soft-interrupt work it started. */
void simHwRaise(unsigned int vector);
/* Runs pending tasklets and NAPI polls until none is left. */
void simHwSoftirq(void);

uint32_t simHwRegRead(uint32_t off);
void simHwRegWrite(uint32_t off, uint32_t val);
int simHwShmFd(void);

#endif /* SIM_HW_H */
