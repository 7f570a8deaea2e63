/*
 * The broker's MSC objects and their callbacks. The callbacks run on the
 * receive thread, which alone owns the log list.
 */
#include <stddef.h>
#include <string.h>

#include "log_list.h"
#include "mbr_regs.h"
#include "msc_objects.h"

/* Publishes two objects to the fieldbus master by filling their descriptors with callbacks, which
   answer through ctx->tx or a completion code. The callbacks get no pointer to the broker's record
   and recover it from the addressed descriptor, which works only while the table lies at offset 0.
   The logging callbacks also keep the log-pending bit in the CPU control register in step with the
   list. */
_Static_assert(offsetof(MbrModuleData, objTab) == 0,
	       "the object table starts the broker's record");

/* The broker's record, reached from the addressed object's descriptor. */
static MbrModuleData *mbrFromCtx(MscReqCtx *ctx)
{
	/* Stepping back by the object's own OID reaches entry 0, for the echo object 125 entries back.
	   This needs every descriptor to sit at the index equal to its OID. */
	MscObjDesc *table = ctx->pObjDesc - ctx->pObjDesc->OID;

	return (MbrModuleData *)(void *)table;
}

static void fillObject(MscObjDesc *o, unsigned oid, const char *name,
		       uint32_t perm)
{
	memset(o, 0, sizeof(*o));
	/* The last byte stays zero from the memset, so a longer name is cut but still terminated. */
	strncpy(o->name, name, sizeof(o->name) - 1);
	o->OID = (uint8_t)oid;
	o->objPerm = perm;
	o->objInit = 1;
}

int initMscObjects(MbrModuleData *d)
{
	MscObjDesc *log = &d->objTab[MBR_OID_LOGGING];
	MscObjDesc *echo = &d->objTab[MBR_OID_ECHO];

	fillObject(log, MBR_OID_LOGGING, "Logging Access",
		   (1u << IPS_MSC_FID_OBJ_STD_R) | (1u << IPS_MSC_FID_OBJ_STD_W) |
		   (1u << IPS_MSC_FID_FILE_NOTIFY));
	log->pGetFnc = mscObjGet_Logging;
	log->pSetFnc = mscObjSet_Logging;

	fillObject(echo, MBR_OID_ECHO, "Echo Test Object", 1u << 15);
	echo->pExeFnc = mscObjExe_echoTest;

	return ipsMscObjDescCheck(log) || ipsMscObjDescCheck(echo);
}

void mscObjGet_Logging(MscReqCtx *ctx)
{
	MbrModuleData *d = mbrFromCtx(ctx);
	IpsPlkLogEntry e;

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Getting %s log entry",
		    d->logHead ? "a" : "no");
	if (mbrLogListTake(d, &e)) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_NO_LOG_ENTRY);
		return;
	}
	ipsStreamPutBytes(&ctx->tx, &e, sizeof(e));
	/* The bit stays set while entries remain: with two stored, the first read leaves it set and
	   the second clears it. */
	mbrRegAssignBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_LOG_PENDING,
			   d->logHead != NULL);
}

void mscObjSet_Logging(MscReqCtx *ctx)
{
	MbrModuleData *d = mbrFromCtx(ctx);

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Resetting Logging");
	mbrLogListClear(d);
	mbrRegClrBits32(d->pCpuCtrlReg, ZPD_CPU_CTRL_LOG_PENDING);
}

void mscObjExe_echoTest(MscReqCtx *ctx)
{
	uint32_t n = ctx->hdr.PLL;

	ipsLogPrint(IPS_LOG_DEBUG, __func__, "Echo PayloadLen: %d", (int)n);
	/* The length comes from the request header, so it must fit both the buffer read from and the
	   one written to. */
	if (n > ipsMscRxPayloadMax(ctx) || n > ipsMscTxPayloadMax(ctx)) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	ipsStreamPutBytes(&ctx->tx, ctx->rx.buf, n);
}
