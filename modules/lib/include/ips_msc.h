/*
 * MSC requests of the fieldbus master: request context, header codec, the
 * answer operations, the object table with its dispatcher and the file
 * object (object 127) that every answering module keeps.
 */
#ifndef IPS_MSC_H
#define IPS_MSC_H

#include <stdint.h>

#include "crc32.h"
#include "ips_lib.h"
#include "msc_protocol.h"
#include "msc_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IPS_MSC_OBJ_NAME_SIZE	132	/* 1..128 characters and a NUL */
#define IPS_MSC_OBJ_NAME_MAX	128u
#define IPS_MSC_OBJ_LEN_MAX	0x10000000u	/* 2^28 bytes */

typedef struct MscObjDesc MscObjDesc;
typedef struct MscReqCtx MscReqCtx;

/* Object callbacks report failures with ipsMscSetCec only. */
typedef void (*MscObjFnc)(MscReqCtx *ctx);

/* Context of one request; a module may copy it whole. */
struct MscReqCtx {
	IpsComBuf *pRxBuf;	/* MSC F2C buffer holding the request */
	MscStream rx;		/* request payload cursor */
	MscHeader hdr;		/* decoded request header */
	uint32_t rxTs;		/* monotonic us (low 32 bits) at dispatch */
	IpsComBuf *pTxBuf;	/* MSC C2F buffer for the answer */
	MscStream tx;		/* answer payload cursor */
	uint32_t cec;		/* completion code, 0 until a step fails */
	uint32_t deferred;	/* 1: the module answers later itself */
	MscObjDesc *pObjDesc;	/* addressed object, set by the dispatcher */
	uint32_t user;		/* free for the module */
};

/* One MSC object; a table holds 128 of them indexed by object id. */
struct MscObjDesc {
	char name[IPS_MSC_OBJ_NAME_SIZE];
	uint32_t objPerm;	/* bit 0 RT lock, bit n allows function n */
	uint32_t objLenByte;	/* RAM data length; file object: current size */
	uint8_t OID;
	uint32_t objInit;	/* nonzero when the descriptor is in use */
	MscObjFnc pGetFnc;
	MscObjFnc pSetFnc;
	MscObjFnc pExeFnc;
	MscObjFnc pInfoFnc;	/* replaces the standard information answer */
	uint32_t reserved;
	uint8_t *pObjData;	/* RAM object data for generic access */
	uint32_t objReadCnt;	/* nonzero allows generic reads */
	uint32_t objWriteCnt;	/* nonzero allows generic writes */
	uint16_t nameLen;
};

/* Header codec; decode and encode fail only for a buffer below 8 bytes. */
int ipsMscHeaderDecode(MscHeader *hdr, const IpsComBuf *buf);
int ipsMscHeaderEncode(const MscHeader *hdr, IpsComBuf *buf);
/* 1 when a field lies outside its wire range or PLL exceeds the maximum. */
int ipsMscHeaderCheck(const MscHeader *hdr);

/* Zeroes ctx and sets both stream sizes from the MSC buffer sizes. */
void ipsMscReqInit(MscReqCtx *ctx);
void ipsMscSetCec(MscReqCtx *ctx, uint32_t cec);
void ipsMscSetDeferred(MscReqCtx *ctx);
void ipsMscCallSetFnc(MscReqCtx *ctx);

/*
 * Most payload bytes a request (Rx) or an answer (Tx) of this context can
 * carry: the smaller of IPS_MSC_PRO_PLL_MAX and the buffer's payload room.
 */
uint32_t ipsMscRxPayloadMax(const MscReqCtx *ctx);
uint32_t ipsMscTxPayloadMax(const MscReqCtx *ctx);

/* Writes the answer header behind the payload and tells the broker. */
int ipsMscSendResponse(const IpsComBuf *rxBuf, IpsComBuf *txBuf, uint16_t pll, uint8_t cec);
int ipsMscSendErrorResponse(const IpsComBuf *rxBuf, IpsComBuf *txBuf, uint8_t cec);

/* Object table. */
int ipsMscObjDescCheck(MscObjDesc *desc);
int ipsMscObjSetRtLock(MscObjDesc *desc, int on);
/* 0: answer to be sent (cec may be set); 1: answer with CEC 1. */
int ipsMscCmdDispatcher(MscReqCtx *ctx, MscObjDesc table[IPS_MSC_OBJ_COUNT]);

/*
 * Serves one MSC_RX_DATA message of a receive thread: buffer indexes,
 * request context, header, dispatch and the answer (none when deferred).
 * mscDir is the module's copy of the MSC pair (F2C, C2F). 0 when an answer
 * was sent or deferred, 1 otherwise.
 */
int ipsMscServeRequest(const IpsMsg *msg, IPS_COM_DIR mscDir[2],
		       MscObjDesc table[IPS_MSC_OBJ_COUNT]);

/* Dispatcher steps. */
int procMscObjectInfo(MscReqCtx *ctx);
int procMscRamObject(MscReqCtx *ctx);
int procMscFileInfo(MscReqCtx *ctx);
void procMscAccessFile(MscReqCtx *ctx);
void procMscFileRead(MscReqCtx *ctx);
void procMscFileWrite(MscReqCtx *ctx);
void procMscFileExecution(MscReqCtx *ctx);

#ifdef __cplusplus
}
#endif

#endif
