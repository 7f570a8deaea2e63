/*
 * Messages the manager sends: one header for all of them.
 */
#ifndef IPM_MSG_H
#define IPM_MSG_H

#include "ips_lib.h"

/* Zeroes msg and fills its header: now, type, prior, sender IPM. */
void ipmMsgInit(IpsMsg *msg, IpsEventType type, uint8_t prior);

#endif /* IPM_MSG_H */
