/*
 * MSC objects of the broker (module 0): 1 "Logging Access", through which
 * the fieldbus master reads and clears the stored log entries, and 125
 * "Echo Test Object".
 */
#ifndef MBR_MSC_OBJECTS_H
#define MBR_MSC_OBJECTS_H

#include "mbr_data.h"

#define MBR_OID_LOGGING		1
#define MBR_OID_ECHO		125

/* Fills and checks both descriptors in d->objTab; 0 or 1. */
int initMscObjects(MbrModuleData *d);

void mscObjGet_Logging(MscReqCtx *ctx);
void mscObjSet_Logging(MscReqCtx *ctx);
void mscObjExe_echoTest(MscReqCtx *ctx);

#endif /* MBR_MSC_OBJECTS_H */
