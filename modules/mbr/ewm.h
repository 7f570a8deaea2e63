/*
 * Accumulation of the modules' error, warning and message registers into
 * the FPGA's three EWM output registers.
 */
#ifndef MBR_EWM_H
#define MBR_EWM_H

#include "mbr_data.h"

/* Binds the three output registers in the BAR 0 window at bar. */
void mbrEwmBind(MbrModuleData *d, uint8_t *bar);

/* Writes 0 to the three outputs. */
void mbrEwmClearOutputs(MbrModuleData *d);

/*
 * EWM_REG_SET of module msg->hdr.txMid: stores the value and writes the OR
 * over all registered modules to the output. A register index outside the
 * three registers, or an unregistered sender, changes nothing. 0 or 1.
 */
int mbrEwmSet(MbrModuleData *d, const IpsMsg *msg);

#endif /* MBR_EWM_H */
