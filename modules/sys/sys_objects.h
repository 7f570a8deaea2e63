/*
 * The system module's MSC objects: the object table and the callbacks behind
 * it. Callbacks report failure only through the request's completion code.
 */
#ifndef SYS_OBJECTS_H
#define SYS_OBJECTS_H

#include <stdint.h>

#include "ips_msc.h"

/* Object ids. */
#define SYS_OID_CAMERA_NAME	0
#define SYS_OID_PCIE_DRV_VER	1
#define SYS_OID_LINUX_VER	2
#define SYS_OID_REQ_QV_VER	3
#define SYS_OID_CPU_TEMP	4
#define SYS_OID_CPU_LOAD	5
#define SYS_OID_SYSTEM_TIME	6
#define SYS_OID_REBOOT		7
#define SYS_OID_PME_MODE	8
#define SYS_OID_ETH_FIRST	48	/* 48..53: Ethernet parameters 0..5 */
#define SYS_OID_ECHO		125

/* Ethernet parameter indexes (kept in the descriptor's spare word). */
enum {
	SYS_ETH_IP_ADDR,
	SYS_ETH_NETMASK,
	SYS_ETH_GATEWAY,
	SYS_ETH_MAC,
	SYS_ETH_MTU,
	SYS_ETH_RUN_STATE,
	SYS_ETH_PARAM_COUNT
};

#define SYS_ETH_IFNAME		"zoq0"
#define SYS_VERSION_FILE	"/etc/vision-version"
#define SYS_THERMAL_FILE	"/sys/class/thermal/thermal_zone0/temp"
#define SYS_PME_UNIT		"vision-pme-mode.target"

/* Fills and checks the table; 0, or 1 after logging the rejected object. */
int initMscObjects(MscObjDesc table[IPS_MSC_OBJ_COUNT]);

/* Reads /etc/vision-version into the module record; 0 or 1. */
int read_and_store_linux_version(void);

/* Reads and executes without parameters: 0 when the payload is empty,
 * otherwise sets the payload-length code and gives 1. */
int sysRequireEmptyPayload(MscReqCtx *ctx);

/* Per-core load byte: three integer and five fraction bits. */
uint8_t sysLoadByte(double load, unsigned cpuCount);

/* Whole degrees from millidegrees, halves away from zero. */
int sysMilliToDegrees(long milli);

void mscObjGet_Camera_Name(MscReqCtx *ctx);
void mscObjSet_Camera_Name(MscReqCtx *ctx);
void mscObjGet_PCIe_Driver_Version(MscReqCtx *ctx);
void mscObjGet_Linux_Version(MscReqCtx *ctx);
void mscObjGet_Required_QV_Version(MscReqCtx *ctx);
void mscObjGet_CPU_Temperature(MscReqCtx *ctx);
void mscObjExe_CPU_Temperature(MscReqCtx *ctx);
void mscObjGet_CPU_Load(MscReqCtx *ctx);
void mscObjExe_CPU_Load(MscReqCtx *ctx);
void mscObjGet_System_Time(MscReqCtx *ctx);
void mscObjSet_System_Time(MscReqCtx *ctx);
void mscObjExe_System_Time(MscReqCtx *ctx);
void mscObjExe_System_Reboot(MscReqCtx *ctx);
void mscObjExe_PME_Mode(MscReqCtx *ctx);
void getEthernetParam(MscReqCtx *ctx);
void setEthernetParam(MscReqCtx *ctx);
void mscObjExe_echoTest(MscReqCtx *ctx);

#endif /* SYS_OBJECTS_H */
