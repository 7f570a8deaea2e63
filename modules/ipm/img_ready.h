/*
 * Image-ready path: one run of the vision program over IMG F2C buffer i,
 * its status, net time and cycle time in result buffer i, the hand-over of
 * the result through the IMG C2F handshake and of the image to the HTTP
 * image server through the broker.
 */
#ifndef IMG_READY_H
#define IMG_READY_H

#include "ipm_data.h"

/* Handles one IMG_READY message of the receive thread. */
void exe_IPS_EVENT_TYPE_IMG_READY(IpmModuleData *d, const IpsMsg *msg);

/* Hands image i on to the HTTP image server (IMG_DBENTER to the broker);
 * nonzero when the broker's queue does not take it. */
int ipmSendDbEnter(uint32_t i);

#endif /* IMG_READY_H */
