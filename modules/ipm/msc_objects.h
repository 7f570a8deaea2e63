/*
 * The manager's MSC object table: objects 0 "Image Acquisition Configuration
 * Object", 1 "Image Processing Execution Object", 2 "Camera Model" and the
 * file object 127.
 */
#ifndef IPM_MSC_OBJECTS_H
#define IPM_MSC_OBJECTS_H

#include "ipm_data.h"

#define IPM_OID_ACQ_CONFIG	0
#define IPM_OID_IMG_PROC	1
#define IPM_OID_CAMERA_MODEL	2

/* Fills and checks the four descriptors; 0, or 1 logged "initMscObjects". */
int initMscObjects(IpmModuleData *d);

/* The module record whose table holds the request's object. */
IpmModuleData *ipmFromCtx(const MscReqCtx *ctx);

#endif /* IPM_MSC_OBJECTS_H */
