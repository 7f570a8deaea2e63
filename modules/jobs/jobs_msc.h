/* The jobs module's MSC side: the file object and its notification callback. */
#ifndef JOBS_MSC_H
#define JOBS_MSC_H

#include "ips_msc.h"

/* Fills and checks the table (object 127 only); 0 or 1. */
int initMscObjects(MscObjDesc table[IPS_MSC_OBJ_COUNT]);

/* Write callback of the file object: a notified write of control.1 triggers the lane. */
void mscObj_postWriteCallback(MscReqCtx *ctx);

#endif /* JOBS_MSC_H */
