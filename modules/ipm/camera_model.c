/*
 * Camera model object and its stored file.
 */
#include "camera_model.h"
#include "msc_objects.h"
#include "stored_file.h"

/* Keeps the one-byte model in step between the record, its file and the vision runtime. A write by
   the master goes to the record, then the file, then the runtime; at start, ipmCameraModelReread
   fills the record for ipmCameraModelApply. The record has no value for a missing model, since 0
   is Kestrel. */
static const StoredFileNames fileNames = {
	.store = "camera model config",
	.check = "camera model config",
	.reread = "Cam Model",
};

int ipmCameraModelApply(IpmModuleData *d)
{
	if (vsm_set_camera_model(d->cameraModel)) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "vision runtime refused camera model %d", d->cameraModel);
		return 1;
	}
	return 0;
}

void mscObj_writeCameraModel(MscReqCtx *ctx)
{
	IpmModuleData *d = ipmFromCtx(ctx);
	uint8_t model;

	if (ctx->hdr.PLL != 1) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen: %d",
			    ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	model = ipsStreamGetU8(&ctx->rx);
	if (model != IPM_CAMERA_KESTREL && model != IPM_CAMERA_OSPREY) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Received unknown camera model - %d",
			    model);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_VALUE);
		return;
	}
	ipsLogPrint(IPS_LOG_DEBUG, __func__, model == IPM_CAMERA_KESTREL ?
		    "Received 'kestrel' camera model" : "Received 'osprey' camera model");

	d->cameraModel = model;
	/* The runtime is asked only once the file is written. If either step fails, the record still
	   keeps the new model and the master gets SET_FAILED. */
	if (storedFileWrite(d->cameraModelPath, &d->cameraModel, 1, &fileNames) ||
	    ipmCameraModelApply(d))
		ipsMscSetCec(ctx, IPS_MSC_CEC_SET_FAILED);
}

int ipmCameraModelReread(IpmModuleData *d)
{
	StoredFileResult res;

	d->cameraModel = 0;
	res = storedFileReread(d->cameraModelPath, &d->cameraModel, 1, &fileNames);
	if (res == STORED_FILE_ERROR)
		return 1;
	if (res != STORED_FILE_READ)
		return 0;
	ipsLogPrint(IPS_LOG_DEBUG, __func__,
		    "Re-read a camera model configuration: we're a %d", d->cameraModel);
	/* the runtime refuses other values; the master can write them again */
	if (d->cameraModel != IPM_CAMERA_KESTREL && d->cameraModel != IPM_CAMERA_OSPREY) {
		ipsLogPrint(IPS_LOG_ERROR, __func__,
			    "unknown stored camera model %d ..deleting", d->cameraModel);
		/* A stored 7, for example, ends as 0 (Kestrel) with its file removed, and the call still
		   returns 0. */
		d->cameraModel = 0;
		storedFileRemove(d->cameraModelPath);
	}
	return 0;
}
