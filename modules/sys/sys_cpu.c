/* "CPU Temperature" and "CPU Load". */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "sys_data.h"
#include "sys_objects.h"

/* Answers the CPU temperature and CPU load requests with four bytes each. The temperature is read
   from the thermal file in millidegrees and rounded half away from zero, so 45500 gives 46 and
   -1500 gives -2. The load averages are divided by the CPU count and packed by sysLoadByte. Output
   starts only after the source was read, so a failed read yields an error code without payload. */
int sysMilliToDegrees(long milli)
{
	return (int)(milli >= 0 ? (milli + 500) / 1000 : (milli - 500) / 1000);
}

/* Packs the load per CPU into 3 integer and 5 fraction bits: a load of 6.0 on 4 CPUs is 1.5, which
   gives 32 + 16 = 48. A cpuCount of 0 counts as one CPU. */
uint8_t sysLoadByte(double load, unsigned cpuCount)
{
	double v = load / (cpuCount ? cpuCount : 1);
	double whole;

	if (!(v > 0))	/* also NaN */
		return 0;
	whole = floor(v);
	/* the integer part wraps at 8 without passing through an integer type */
	return (uint8_t)((unsigned)fmod(whole, 8.0) * 32 + (unsigned)((v - whole) * 32));
}

/* 0 with the temperature in millidegrees, 1 after logging the failure. */
static int readThermalZone(long *milli)
{
	FILE *f = fopen(SYS_THERMAL_FILE, "r");
	int n;

	if (!f) {
		ipsLogPrint(IPS_LOG_ERROR, "mscObjGet_CPU_Temperature",
			    "Failed to open file to read temperature value (%s)", SYS_THERMAL_FILE);
		return 1;
	}
	n = fscanf(f, "%ld", milli);
	fclose(f);
	if (n != 1) {
		ipsLogPrint(IPS_LOG_ERROR, "mscObjGet_CPU_Temperature",
			    "Failed to parse temperature value from file (%s)", SYS_THERMAL_FILE);
		return 1;
	}
	return 0;
}

void mscObjGet_CPU_Temperature(MscReqCtx *ctx)
{
	long milli;

	if (sysRequireEmptyPayload(ctx))
		return;
	if (readThermalZone(&milli)) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_GET_FAILED);
		return;
	}
	ipsStreamPutU8(&ctx->tx, 0);
	ipsStreamPutU8(&ctx->tx, 0);
	ipsStreamPutU8(&ctx->tx, 0);
	/* A negative temperature goes out in two's complement, -5 as 0xFB. */
	ipsStreamPutU8(&ctx->tx, (uint8_t)sysMilliToDegrees(milli));
}

void mscObjExe_CPU_Temperature(MscReqCtx *ctx)
{
	sysRequireEmptyPayload(ctx);
}

void mscObjGet_CPU_Load(MscReqCtx *ctx)
{
	unsigned cpus = sysData()->cpuCount;
	double load[3];

	if (sysRequireEmptyPayload(ctx))
		return;
	if (getloadavg(load, 3) < 3) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Failed to read load average values");
		ipsMscSetCec(ctx, IPS_MSC_CEC_GET_FAILED);
		return;
	}
	ipsStreamPutU8(&ctx->tx, 0);
	ipsStreamPutU8(&ctx->tx, 0);
	/* The 15-minute average goes first, then the 1-minute one; the 5-minute value in load[1] is
	   not sent. */
	ipsStreamPutU8(&ctx->tx, sysLoadByte(load[2], cpus));
	ipsStreamPutU8(&ctx->tx, sysLoadByte(load[0], cpus));
}

void mscObjExe_CPU_Load(MscReqCtx *ctx)
{
	sysRequireEmptyPayload(ctx);
}
