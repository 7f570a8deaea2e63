/*
 * Image-processing request object (object 1): requests that name IMG
 * buffers lock them; requests whose images are not all available wait in
 * /IPPMQ_IPM with their answer deferred until the time-out check cancels
 * them; requests whose images are all locked go to /IPEMQ_IPM.
 */
#ifndef IMG_PROC_REQUEST_H
#define IMG_PROC_REQUEST_H

#include "ipm_data.h"

/* A request between the queues: header, then the whole request context. */
typedef struct ImgProcRequestMsg {
	IpsMsgHeader hdr;	/* qTime: the request's rxTs; event 17 */
	MscReqCtx ctx;
} ImgProcRequestMsg;

#define IMG_PROC_REQUEST_LEN	sizeof(ImgProcRequestMsg)

/* Execute callback of object 1. */
void mscObj_exeImgProc(MscReqCtx *ctx);

/* Releases every locked image of a list; 0, or 1 when one could not be. */
int releaseAllInpImage(IpmModuleData *d, ImgRefList *list);

/* Cancels parked requests that reached TIMEOUT; puts the others back. */
void checkImgProcReqTimeOut(IpmModuleData *d);

/*
 * Buffers of a request context that came through a queue, checked to be
 * this module's MSC buffers, and its cursors bound to them again; 0, or 1
 * when the message is not one of ours.
 */
int ipmParkedBuffers(IpmModuleData *d, MscReqCtx *ctx);

/*
 * Answers a queued request (pll payload bytes, or an error answer when cec
 * is set) under the PID it had when it was queued.
 */
void ipmAnswerQueued(const MscReqCtx *ctx, uint16_t pll, uint8_t cec);

#endif /* IMG_PROC_REQUEST_H */
