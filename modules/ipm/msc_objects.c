/*
 * The manager's MSC object table.
 */
#include <stddef.h>
#include <string.h>

#include "acq_config.h"
#include "camera_model.h"
#include "img_proc_request.h"
#include "msc_objects.h"

/* Builds the object table inside the module record and finds that record again from a request.
   initMscObjects has fill zero each descriptor and set its basics, then adds handlers and data and
   checks the result before going on. ipmFromCtx relies on fill placing a descriptor at the index
   equal to its OID. */
static MscObjDesc *fill(IpmModuleData *d, uint8_t oid, const char *name,
			uint32_t perm)
{
	MscObjDesc *o = &d->objTab[oid];

	memset(o, 0, sizeof(*o));
	strncpy(o->name, name, sizeof(o->name) - 1);
	o->OID = oid;
	o->objPerm = perm;
	o->objInit = 1;
	return o;
}

int initMscObjects(IpmModuleData *d)
{
	MscObjDesc *o;

	o = fill(d, IPM_OID_ACQ_CONFIG, "Image Acquisition Configuration Object",
		 1u << IPS_MSC_FID_OBJ_STD_W);
	o->pSetFnc = mscObj_writeAcqConfig;
	if (ipsMscObjDescCheck(o))
		goto fail;

	o = fill(d, IPM_OID_IMG_PROC, "Image Processing Execution Object", 1u << 15);
	o->pExeFnc = mscObj_exeImgProc;
	if (ipsMscObjDescCheck(o))
		goto fail;

	o = fill(d, IPM_OID_CAMERA_MODEL, "Camera Model",
		 1u << IPS_MSC_FID_OBJ_STD_R | 1u << IPS_MSC_FID_OBJ_STD_W |
			 1u << IPS_MSC_FID_FILE_NOTIFY);
	o->objLenByte = 1;
	o->pObjData = &d->cameraModel;
	o->objReadCnt = 1;
	o->pSetFnc = mscObj_writeCameraModel;
	if (ipsMscObjDescCheck(o))
		goto fail;

	o = fill(d, IPS_MSC_FILE_OID, "MSC File Object", 0);
	if (ipsMscObjDescCheck(o))
		goto fail;
	return 0;

fail:
	ipsLogPrint(IPS_LOG_ERROR, __func__, "initMscObjects");
	return 1;
}

IpmModuleData *ipmFromCtx(const MscReqCtx *ctx)
{
	/* Stepping back by the descriptor's own OID reaches objTab[0]: OID 2 sits two entries in. This
	   holds only for descriptors inside an IpmModuleData. */
	const MscObjDesc *tab = ctx->pObjDesc - ctx->pObjDesc->OID;

	return (IpmModuleData *)((char *)tab - offsetof(IpmModuleData, objTab));
}
