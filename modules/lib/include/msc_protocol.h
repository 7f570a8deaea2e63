/*
 * MSC protocol constants shared by the library, the broker and the modules:
 * payload limit, function ids, completion codes and the decoded request
 * header. Frames: 8-byte header, then PLL payload bytes, little-endian except
 * the big-endian MID/FID/OID word in request bytes 4..5.
 */
#ifndef IPS_MSC_PROTOCOL_H
#define IPS_MSC_PROTOCOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IPS_MSC_HDR_LEN		8u
/* A 16 KiB MSC buffer less its header; bounds every request and answer. */
#define IPS_MSC_PRO_PLL_MAX	16376u

#define IPS_MSC_MID_MAX		31u
#define IPS_MSC_FID_MAX		15u
#define IPS_MSC_OID_MAX		127u
#define IPS_MSC_OBJ_COUNT	128u
#define IPS_MSC_FILE_OID	127u

/* Function ids; an object's objPerm allows function n with bit n. */
#define IPS_MSC_FID_OBJ_INFO	0u
#define IPS_MSC_FID_OBJ_STD_R	1u
#define IPS_MSC_FID_OBJ_STD_W	2u
#define IPS_MSC_FID_OBJ_SEQ_R	3u
#define IPS_MSC_FID_OBJ_SEQ_W	4u
#define IPS_MSC_FID_OBJ_DMA_R	5u
#define IPS_MSC_FID_OBJ_DMA_W	6u
#define IPS_MSC_FID_FILE_NOTIFY	7u
#define IPS_MSC_FID_OBJ_EXE	13u	/* 13..15 all execute */

/* Permission bits of objPerm. */
#define IPS_MSC_PERM_RT_LOCK	0x0001u
#define IPS_MSC_PERM_READ	0x002Au	/* functions 1, 3, 5 */
#define IPS_MSC_PERM_WRITE	0x0054u	/* functions 2, 4, 6 */
#define IPS_MSC_PERM_EXE	0xE000u	/* functions 13, 14, 15 */

/* Completion codes: 1..6 broker routing, 7..21 library, rest modules. */
#define IPS_MSC_CEC_SUCCESS			0u
#define IPS_MSC_CEC_INVALID_MSC_HEADER		1u
#define IPS_MSC_CEC_INVALID_MID			2u
#define IPS_MSC_CEC_INVALID_FID			3u
#define IPS_MSC_CEC_INVALID_OID			4u
#define IPS_MSC_CEC_INVALID_PLL			5u
#define IPS_MSC_CEC_IPSM_BUSY			6u
#define IPS_MSC_CEC_FID_NOT_SUPPORTED		7u
#define IPS_MSC_CEC_OBJ_NOT_EXIST		8u
#define IPS_MSC_CEC_ACCESS_DENIED		9u
#define IPS_MSC_CEC_INVALID_VALUE		10u
#define IPS_MSC_CEC_INVALID_PAYLOAD_LEN		11u
#define IPS_MSC_CEC_FILE_TOO_LARGE		12u
#define IPS_MSC_CEC_INVALID_OFFSET_LEN		13u
#define IPS_MSC_CEC_INVALID_DMA_BUFFER		14u
#define IPS_MSC_CEC_INVALID_FILE_NAME		15u
#define IPS_MSC_CEC_FILE_NOT_EXIST		16u
#define IPS_MSC_CEC_FILE_OPEN_ERROR		17u
#define IPS_MSC_CEC_FILE_READ_ERROR		18u
#define IPS_MSC_CEC_FILE_WRITE_ERROR		19u
#define IPS_MSC_CEC_FILE_RESIZE_ERROR		20u
#define IPS_MSC_CEC_FILE_SEEK_ERROR		21u
#define IPS_MSC_CEC_INVALID_IMG_REFERENCE	23u
#define IPS_MSC_CEC_IPPMQ_OVERLOADED		24u
#define IPS_MSC_CEC_IPEMQ_OVERLOADED		26u
#define IPS_MSC_CEC_IMG_PROC_TIMEOUT		27u
#define IPS_MSC_CEC_GET_FAILED			29u
#define IPS_MSC_CEC_SET_FAILED			30u
#define IPS_MSC_CEC_TIME_JUMP			32u
#define IPS_MSC_CEC_UNKNOWN_IACFG_VERSION	33u
#define IPS_MSC_CEC_NO_LOG_ENTRY		34u
#define IPS_MSC_CEC_PME_MODE_FAILED		35u
#define IPS_MSC_CEC_JOB_INTERNAL		36u
#define IPS_MSC_CEC_JOB_INVALID_COMMAND		37u
#define IPS_MSC_CEC_JOB_WRONG_BUSY_STATE	38u
#define IPS_MSC_CEC_JOB_NOT_READY		40u
#define IPS_MSC_CEC_REQUEUE_ERROR		255u

/* The name of a completion code after IPS_MSC_CEC_; null for an unknown one. */
#define IPS_MSC_CEC_NAME(name) case IPS_MSC_CEC_##name: return #name;
static inline const char *ipsMscCecName(unsigned cec)
{
	switch (cec) {
	IPS_MSC_CEC_NAME(SUCCESS)
	IPS_MSC_CEC_NAME(INVALID_MSC_HEADER)
	IPS_MSC_CEC_NAME(INVALID_MID)
	IPS_MSC_CEC_NAME(INVALID_FID)
	IPS_MSC_CEC_NAME(INVALID_OID)
	IPS_MSC_CEC_NAME(INVALID_PLL)
	IPS_MSC_CEC_NAME(IPSM_BUSY)
	IPS_MSC_CEC_NAME(FID_NOT_SUPPORTED)
	IPS_MSC_CEC_NAME(OBJ_NOT_EXIST)
	IPS_MSC_CEC_NAME(ACCESS_DENIED)
	IPS_MSC_CEC_NAME(INVALID_VALUE)
	IPS_MSC_CEC_NAME(INVALID_PAYLOAD_LEN)
	IPS_MSC_CEC_NAME(FILE_TOO_LARGE)
	IPS_MSC_CEC_NAME(INVALID_OFFSET_LEN)
	IPS_MSC_CEC_NAME(INVALID_DMA_BUFFER)
	IPS_MSC_CEC_NAME(INVALID_FILE_NAME)
	IPS_MSC_CEC_NAME(FILE_NOT_EXIST)
	IPS_MSC_CEC_NAME(FILE_OPEN_ERROR)
	IPS_MSC_CEC_NAME(FILE_READ_ERROR)
	IPS_MSC_CEC_NAME(FILE_WRITE_ERROR)
	IPS_MSC_CEC_NAME(FILE_RESIZE_ERROR)
	IPS_MSC_CEC_NAME(FILE_SEEK_ERROR)
	IPS_MSC_CEC_NAME(INVALID_IMG_REFERENCE)
	IPS_MSC_CEC_NAME(IPPMQ_OVERLOADED)
	IPS_MSC_CEC_NAME(IPEMQ_OVERLOADED)
	IPS_MSC_CEC_NAME(IMG_PROC_TIMEOUT)
	IPS_MSC_CEC_NAME(GET_FAILED)
	IPS_MSC_CEC_NAME(SET_FAILED)
	IPS_MSC_CEC_NAME(TIME_JUMP)
	IPS_MSC_CEC_NAME(UNKNOWN_IACFG_VERSION)
	IPS_MSC_CEC_NAME(NO_LOG_ENTRY)
	IPS_MSC_CEC_NAME(PME_MODE_FAILED)
	IPS_MSC_CEC_NAME(JOB_INTERNAL)
	IPS_MSC_CEC_NAME(JOB_INVALID_COMMAND)
	IPS_MSC_CEC_NAME(JOB_WRONG_BUSY_STATE)
	IPS_MSC_CEC_NAME(JOB_NOT_READY)
	IPS_MSC_CEC_NAME(REQUEUE_ERROR)
	}
	return (const char *)0;
}
#undef IPS_MSC_CEC_NAME

/* Decoded request header. */
typedef struct MscHeader {
	uint32_t PID;
	uint16_t PLL;
	uint8_t MID;
	uint8_t FID;
	uint8_t OID;
	uint32_t isFile;	/* 1 when OID is the file object */
} MscHeader;

#ifdef __cplusplus
}
#endif

#endif
