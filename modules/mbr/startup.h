/*
 * Start-up of the broker: queues, library, channel copies, MSC objects, the
 * FPGA register checks, the threads and the broker's own registration.
 */
#ifndef MBR_STARTUP_H
#define MBR_STARTUP_H

#include "mbr_data.h"

/*
 * Binds the BAR 0 window, checks the CPU control register (driver ready,
 * no fatal error), clears the registers the broker owns and records the
 * handshake addresses in the channel copies. 0, or 1 with the failed
 * step's text in *step.
 */
int mbrInitRegisters(MbrModuleData *d, uint8_t *bar, uint32_t barLen,
		     const char **step);

/*
 * Runs the whole start-up up to the broker's registration; every failure
 * ends the process through ipsPrintErrorAndExit.
 */
void moduleInit(MbrModuleData *d, unsigned logLevel);

#endif /* MBR_STARTUP_H */
