/*
 * Daemon-wide state: the hosted driver may be called only between
 * simDriverEnter and simDriverLeave, so that shutdown (module exit) never
 * overlaps a call into it.
 */
#ifndef SIM_DAEMON_H
#define SIM_DAEMON_H

#include "fpga_model.h"

/* The node the driver creates for its character device. */
#define SIM_DEVICE_NODE	"zoq_pcie_drv"

int simDaemonStopping(void);
/* 0: the driver may be called until simDriverLeave; -ESHUTDOWN: it is
 * going away (nothing to leave). */
int simDriverEnter(void);
void simDriverLeave(void);

FpgaModel *simModel(void);

#endif /* SIM_DAEMON_H */
