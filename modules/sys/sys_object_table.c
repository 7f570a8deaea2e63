/* The system module's object table. */
#include <stdio.h>
#include <string.h>

#include "sys_objects.h"

/* One row of the module's static description. The id doubles as the row's index in the runtime
   table, and a NULL callback is copied as NULL for that operation. */
typedef struct SysObjDef {
	uint8_t oid;
	const char *name;
	uint32_t perm;
	uint32_t len;
	MscObjFnc get;
	MscObjFnc set;
	MscObjFnc exe;
} SysObjDef;

/* Ids need not be contiguous but must be unique and below IPS_MSC_OBJ_COUNT: a repeated id would
   overwrite the earlier descriptor. The six Ethernet rows share a getter and a setter, which tell
   the parameters apart by the index stored below. */
static const SysObjDef sysObjDefs[] = {
	{ 0, "Camera Name", 0x86, 64, mscObjGet_Camera_Name, mscObjSet_Camera_Name, NULL },
	{ 1, "PCIe Driver Version", 0x2, 6, mscObjGet_PCIe_Driver_Version, NULL, NULL },
	{ 2, "Linux Version", 0x2, 6, mscObjGet_Linux_Version, NULL, NULL },
	{ 3, "Required QV Version", 0x2, 4, mscObjGet_Required_QV_Version, NULL, NULL },
	{ 4, "CPU Temperature", 0x8002, 4, mscObjGet_CPU_Temperature, NULL,
	  mscObjExe_CPU_Temperature },
	{ 5, "CPU Load", 0x8002, 4, mscObjGet_CPU_Load, NULL, mscObjExe_CPU_Load },
	{ 6, "System Time", 0x8086, 8, mscObjGet_System_Time, mscObjSet_System_Time,
	  mscObjExe_System_Time },
	{ 7, "System Reboot", 0x8000, 0, NULL, NULL, mscObjExe_System_Reboot },
	{ 8, "PME Mode", 0x8000, 0, NULL, NULL, mscObjExe_PME_Mode },
	{ 48, "Ethernet Gateway IP Address", 0x86, 4, getEthernetParam, setEthernetParam, NULL },
	{ 49, "Ethernet Gateway IP Subnet Mask", 0x86, 4, getEthernetParam, setEthernetParam,
	  NULL },
	{ 50, "Ethernet Gateway IP Gateway", 0x4, 4, getEthernetParam, setEthernetParam, NULL },
	{ 51, "Ethernet Gateway MAC Address", 0x86, 6, getEthernetParam, setEthernetParam, NULL },
	{ 52, "Ethernet Gateway MTU", 0x86, 2, getEthernetParam, setEthernetParam, NULL },
	{ 53, "Ethernet Gateway Run State", 0x86, 1, getEthernetParam, setEthernetParam, NULL },
	{ 125, "Echo Test Object", 0x8000, 0, NULL, NULL, mscObjExe_echoTest },
	{ 127, "MSC File Object", 0xE0FE, 0, NULL, NULL, NULL },
};

int initMscObjects(MscObjDesc table[IPS_MSC_OBJ_COUNT])
{
	size_t i;

	/* Ids without a row keep objInit at 0 and NULL callbacks. */
	memset(table, 0, sizeof(MscObjDesc) * IPS_MSC_OBJ_COUNT);
	for (i = 0; i < sizeof(sysObjDefs) / sizeof(sysObjDefs[0]); i++) {
		const SysObjDef *def = &sysObjDefs[i];
		MscObjDesc *d = &table[def->oid];

		snprintf(d->name, sizeof(d->name), "%s", def->name);
		d->objPerm = def->perm;
		d->objLenByte = def->len;
		d->OID = def->oid;
		d->objInit = 1;
		d->pGetFnc = def->get;
		d->pSetFnc = def->set;
		d->pExeFnc = def->exe;
		/* Object 51, for example, stores 51 - 48 = 3, which is SYS_ETH_MAC. */
		if (def->oid >= SYS_OID_ETH_FIRST &&
		    def->oid < SYS_OID_ETH_FIRST + SYS_ETH_PARAM_COUNT)
			d->reserved = def->oid - SYS_OID_ETH_FIRST;
		/* The check needs the finished descriptor, so it comes last. The first rejection ends the
		   fill and leaves the later rows zeroed. */
		if (ipsMscObjDescCheck(d)) {
			ipsLogPrint(IPS_LOG_ERROR, __func__, "object %u \"%s\" rejected", def->oid,
				    def->name);
			return 1;
		}
	}
	return 0;
}

/* Callers test this before they put data into the reply, and return at once on 1 because the
   completion code is already set. */
int sysRequireEmptyPayload(MscReqCtx *ctx)
{
	if (!ctx->hdr.PLL)
		return 0;
	ipsLogPrint(IPS_LOG_ERROR, "sysRequireEmptyPayload", "Invalid PayloadLen: %d",
		    ctx->hdr.PLL);
	ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
	return 1;
}
