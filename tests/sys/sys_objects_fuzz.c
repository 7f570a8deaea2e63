/*
 * Fuzzes the system module's objects with arbitrary requests: the first
 * byte picks the function, the second the object, the rest is the payload.
 * Objects that act on the host (reboot, PME mode, zoq0 settings, the file
 * object) are taken out of the table; clock changes go to the recorder.
 */
#include <stdint.h>
#include <string.h>

#include "ips_lib_testing.h"
#include "ips_msc.h"
#include "sys_data.h"
#include "sys_objects.h"

#define BUF_SIZE 16384u

static uint8_t f2c[BUF_SIZE], c2f[BUF_SIZE];
static IPS_COM_DIR mscDir[2];

static void setUp(void)
{
	IpsModuleCfg cfg = { .name = "SYS", .moduleId = 1 };
	IpsLibTestSetup s;
	unsigned oid;

	memset(&s, 0, sizeof(s));
	ipsLibConfigure(0, cfg);
	s.msc[0] = (IpsLibTestDir){ 1, BUF_SIZE, f2c, NULL };
	s.msc[1] = (IpsLibTestDir){ 1, BUF_SIZE, c2f, NULL };
	s.mbrRxMq = (mqd_t)-1;
	s.mbrTxMq = (mqd_t)-1;
	ipsLibTestSetupChannels(&s);
	ipsGetComDir(IPS_COM_CHAN_MSC, mscDir);
	sysDataReset(0);
	sysData()->cpuCount = 4;
	initMscObjects(sysData()->mscObj);
	for (oid = 0; oid < IPS_MSC_OBJ_COUNT; oid++)
		if (oid == SYS_OID_REBOOT || oid == SYS_OID_PME_MODE || oid == IPS_MSC_FILE_OID ||
		    (oid >= SYS_OID_ETH_FIRST && oid < SYS_OID_ETH_FIRST + SYS_ETH_PARAM_COUNT))
			sysData()->mscObj[oid].objInit = 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static int ready;
	MscHeader h;
	MscReqCtx ctx;
	size_t n;

	if (!ready) {
		setUp();
		ready = 1;
	}
	if (size < 2)
		return 0;
	n = size - 2;
	if (n > BUF_SIZE - IPS_MSC_HDR_LEN)
		n = BUF_SIZE - IPS_MSC_HDR_LEN;
	memset(&h, 0, sizeof(h));
	h.MID = 1;
	h.FID = data[0] & 0x0f;
	h.OID = data[1] & 0x7f;
	h.PLL = (uint16_t)n;
	ipsMscHeaderEncode(&h, &mscDir[0].buf[0]);
	memcpy(f2c + IPS_MSC_HDR_LEN, data + 2, n);

	ipsMscReqInit(&ctx);
	ctx.pRxBuf = &mscDir[0].buf[0];
	ctx.pTxBuf = &mscDir[1].buf[0];
	if (ipsMscHeaderDecode(&ctx.hdr, ctx.pRxBuf) == 0)
		ipsMscCmdDispatcher(&ctx, sysData()->mscObj);
	return 0;
}
