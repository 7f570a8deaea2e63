/*
 * Camera model object (object 2): one byte, 0 Kestrel or 1 Osprey, stored
 * in its file and given to the vision runtime; re-read at start.
 */
#ifndef CAMERA_MODEL_H
#define CAMERA_MODEL_H

#include "ipm_data.h"

#define IPM_CAMERA_KESTREL	0
#define IPM_CAMERA_OSPREY	1

/* Write callback of object 2. */
void mscObj_writeCameraModel(MscReqCtx *ctx);

/* Re-reads the stored byte; 0, or 1 when the file could not be examined. */
int ipmCameraModelReread(IpmModuleData *d);

/* Gives the record's model to the runtime; 0 or 1. */
int ipmCameraModelApply(IpmModuleData *d);

#endif /* CAMERA_MODEL_H */
