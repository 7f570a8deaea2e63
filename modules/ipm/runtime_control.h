/*
 * Start and reload of the vision runtime: INIT_VSM (empty program at start)
 * and APPLY_VP (the program of $ZQ_VF_DIR), each between unregistering from
 * and registering again with the broker.
 */
#ifndef RUNTIME_CONTROL_H
#define RUNTIME_CONTROL_H

#include "ipm_data.h"

void exe_IPS_EVENT_TYPE_INIT_VSM(IpmModuleData *d);
void exe_IPS_EVENT_TYPE_APPLY_VP(IpmModuleData *d);

#endif /* RUNTIME_CONTROL_H */
