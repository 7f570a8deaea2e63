/*
 * Sets up the library once over heap buffers and then runs single fuzz inputs as request frames
 * against a fixed object table. fuzzEnvInit() has to come first, as it fills the channels and
 * objects that the dispatcher works on. fuzzRunFrame() then builds frames of its own for each
 * input, so the MSC channel buffers do not carry the request. Object data and descriptors live on
 * between inputs, so one frame can affect the next.
 */
#include "msc_fuzz_env.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ips_lib_testing.h"

#define MSC_BUF_SIZE	16384u
#define DMA_BUF_SIZE	4096u

MscObjDesc fuzzTable[IPS_MSC_OBJ_COUNT];

static uint8_t *mscMem[2];
static uint8_t *dmaMem;
static uint8_t objSmall[100], objOne[1];
static uint8_t *objBig;

static void cbGet(MscReqCtx *ctx)
{
	ipsStreamPutU32(&ctx->tx, ctx->hdr.PID);
}

static void cbSet(MscReqCtx *ctx)
{
	char s[16];

	if (ctx->hdr.PLL >= 2 && ipsStreamGetString(&ctx->rx, s, sizeof(s)) == 0)
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_VALUE);
}

static void cbExe(MscReqCtx *ctx)
{
	ipsStreamPutString(&ctx->tx, "done", 4);
}

static void cbInfo(MscReqCtx *ctx)
{
	ipsStreamPutU16(&ctx->tx, 0x1234);
}

/* generic sets both the read and the write count. The descriptor must pass the check here, so
   deliberate deviations are made in the table after this call. */
static void addObject(uint8_t oid, uint32_t perm, uint8_t *data, uint32_t len, int generic)
{
	MscObjDesc *d = &fuzzTable[oid];

	snprintf(d->name, sizeof(d->name), "Object %u", oid);
	d->OID = oid;
	d->objInit = 1;
	d->objPerm = perm;
	d->pObjData = data;
	d->objLenByte = len;
	d->objReadCnt = generic;
	d->objWriteCnt = generic;
	d->pGetFnc = cbGet;
	d->pSetFnc = cbSet;
	d->pExeFnc = cbExe;
	if (ipsMscObjDescCheck(d))
		abort();
}

void fuzzEnvInit(void)
{
	IpsModuleCfg cfg = { "FUZZ", 1 };
	IpsLibTestSetup s;

	/* The first buffer doubles as the mark that setup has been done. */
	if (mscMem[0])
		return;
	ipsLibConfigure(0, cfg);
	/* One buffer per direction, so every overrun leaves its allocation. */
	mscMem[0] = malloc(MSC_BUF_SIZE);
	mscMem[1] = malloc(MSC_BUF_SIZE);
	dmaMem = malloc(DMA_BUF_SIZE);
	objBig = calloc(1, 20000);
	memset(&s, 0, sizeof(s));
	s.msc[0] = (IpsLibTestDir){ 1, MSC_BUF_SIZE, mscMem[0], NULL };
	s.msc[1] = (IpsLibTestDir){ 1, MSC_BUF_SIZE, mscMem[1], NULL };
	/* Both image directions use the same memory, so data written by one side is what the other
	   reads. */
	s.img[0] = (IpsLibTestDir){ 1, DMA_BUF_SIZE, dmaMem, NULL };
	s.img[1] = (IpsLibTestDir){ 1, DMA_BUF_SIZE, dmaMem, NULL };
	s.mbrRxMq = (mqd_t)-1;
	s.mbrTxMq = (mqd_t)-1;
	if (ipsLibTestSetupChannels(&s))
		abort();

	addObject(0, 0x7E, objSmall, sizeof(objSmall), 1);
	addObject(1, 0x86, NULL, 0, 0);
	addObject(2, 0xFFFE, objBig, 20000, 1);
	addObject(3, 0xE07E, objOne, 1, 0);
	addObject(4, 0x2A, objSmall, sizeof(objSmall), 1);
	fuzzTable[4].pInfoFnc = cbInfo;
	addObject(5, 0x7F, objSmall, sizeof(objSmall), 1);	/* RT locked */
	addObject(6, 0x8000, NULL, 0, 0);
	fuzzTable[6].pExeFnc = NULL;	/* configuration fault: answers CEC 1 */
}

void fuzzRunFrame(const uint8_t *data, size_t size, void (*patch)(uint8_t *frame, size_t len))
{
	uint32_t bufSize;
	uint8_t *rx, *tx;
	IpsComBuf rxBuf, txBuf;
	MscReqCtx ctx;
	size_t n;
	int rc;

	if (size < 1)
		return;
	/* 1 gives a header plus 61 bytes, 255 a header plus 15555, still below 16 KiB. */
	bufSize = data[0] ? IPS_MSC_HDR_LEN + data[0] * 61u : MSC_BUF_SIZE;
	data++;
	size--;
	/* Exact-size frames in both directions. */
	rx = malloc(bufSize);
	tx = malloc(bufSize);
	/* Gives the bytes behind a short input a defined value, so a run can be repeated. */
	memset(rx, 0xA5, bufSize);
	n = size < bufSize ? size : bufSize;
	memcpy(rx, data, n);
	if (patch)
		patch(rx, bufSize);
	rxBuf = (IpsComBuf){ 0, 0, bufSize, rx };
	txBuf = (IpsComBuf){ 0, 0, bufSize, tx };

	ipsMscReqInit(&ctx);
	ctx.pRxBuf = &rxBuf;
	ctx.pTxBuf = &txBuf;
	/* The dispatcher runs only if the header was decoded; rc becomes 0 or 1. */
	rc = ipsMscHeaderDecode(&ctx.hdr, &rxBuf) || ipsMscCmdDispatcher(&ctx, fuzzTable);
	if (ctx.tx.pos > ipsMscTxPayloadMax(&ctx) || ctx.tx.pos > bufSize - IPS_MSC_HDR_LEN)
		abort();
	if (rc || ctx.cec)
		ipsMscSendErrorResponse(&rxBuf, &txBuf, rc ? IPS_MSC_CEC_INVALID_MSC_HEADER : (uint8_t)ctx.cec);
	else if (!ctx.deferred)
		ipsMscSendResponse(&rxBuf, &txBuf, (uint16_t)ctx.tx.pos, 0);
	free(rx);
	free(tx);
}
