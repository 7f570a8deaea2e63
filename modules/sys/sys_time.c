/*
 * "System Time": the master's clock. The first effective write sets the
 * real-time clock; later writes slew it by the difference, or step it when
 * it is off by more than two seconds.
 */
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <string.h>
#include <time.h>

#include "sys_data.h"
#include "sys_objects.h"
#include "sys_priv.h"

#define SYS_TIME_STEP_US	2000000	/* larger differences step the clock */
#define SYS_TIME_STATS_WARMUP	10	/* adjustments before min/max count */

static void resetStats(TimeAdjustStats *st)
{
	/* The extremes start inverted, so the first difference that counts replaces both. */
	st->min = INT32_MAX;
	st->max = INT32_MIN;
	st->count = 0;
	st->sum = 0;
	st->index = 0;
	/* the running sum must not subtract differences of an earlier epoch */
	memset(st->ring, 0, sizeof(st->ring));
}

/* Microseconds since the epoch. The cast comes before the multiplication so that the product is
   formed in 64 bits. */
static int64_t realtimeUs(void)
{
	struct timespec now;

	clock_gettime(CLOCK_REALTIME, &now);
	return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

/* Sets the clock; 0, or 1 after logging (the completion code is the caller's). */
static int setClock(uint32_t s, uint32_t ns)
{
	struct timespec ts = { .tv_sec = (time_t)s, .tv_nsec = (long)ns };

	/* A nanosecond value of 1000000000 or more is not filtered here; clock_settime refuses it with
	   EINVAL. */
	if (sysPrivSetRealtime(&ts)) {
		ipsLogPrint(IPS_LOG_ERROR, "mscObjSet_System_Time",
			    "Set system time failed(errno:%d) sec:%u ns:%u", errno, s, ns);
		return 1;
	}
	return 0;
}

static void logLocalTime(void)
{
	time_t now = time(NULL);
	struct tm tm;

	localtime_r(&now, &tm);
	ipsLogPrint(IPS_LOG_INFO, "mscObjSet_System_Time",
		    "Current system time: %d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
		    tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

/* Zero seconds is ignored without an error code and leaves timeSetOnce clear, so the next write is
   again treated as the first. The same holds after a failed set. */
static void firstWrite(MscReqCtx *ctx, SysModuleData *sys, uint32_t s, uint32_t ns)
{
	if (s == 0) {
		ipsLogPrint(IPS_LOG_WARNING, "mscObjSet_System_Time",
			    "Set time to: sec:%d ns:%d => no action", (int)s, (int)ns);
		return;
	}
	ipsLogPrint(IPS_LOG_DEBUG, "mscObjSet_System_Time", "To: sec:%d ns:%d", (int)s, (int)ns);
	if (setClock(s, ns)) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_SET_FAILED);
		return;
	}
	logLocalTime();
	sys->timeSetOnce = 1;
	resetStats(&sys->timeStats);
}

/* Keeps a running sum over the last SYS_TIME_AVG_LEN differences: the new one is added and the one
   leaving the window subtracted, so the ring is not summed again. */
static void recordAdjustment(TimeAdjustStats *st, int32_t d)
{
	/* Read before the new value is stored. The cast wraps a negative position round to the upper
	   end of 0..255. */
	int32_t old = st->ring[(uint8_t)(st->index - SYS_TIME_AVG_LEN)];
	uint32_t before = st->count;
	int32_t avg;

	st->ring[st->index] = d;
	st->index++;
	st->count++;
	/* The intermediate sum is 64 bits wide, so adding d before subtracting old cannot overflow. */
	st->sum = (int32_t)((int64_t)st->sum + d - old);
	/* Divides by 32 whatever the count is; a sum of 640 gives 20. */
	avg = st->sum >> 5;
	/* The count before this adjustment is compared, so 0 to 10 end here and the twelfth adjustment
	   is the first to enter min and max. */
	if (before <= SYS_TIME_STATS_WARMUP) {
		ipsLogPrint(IPS_LOG_DEBUG, "mscObjSet_System_Time",
			    "Successfully adjusted: currDiff:%+05dus min:- max:- avg:-", (int)d);
		return;
	}
	if (d > st->max)
		st->max = d;
	if (d < st->min)
		st->min = d;
	ipsLogPrint(IPS_LOG_DEBUG, "mscObjSet_System_Time",
		    "Successfully adjusted: currDiff:%+05dus min:%dus max:%dus avg:%dus", (int)d,
		    (int)st->min, (int)st->max, (int)avg);
}

static void laterWrite(MscReqCtx *ctx, SysModuleData *sys, uint32_t s, uint32_t ns)
{
	/* Positive when the master is ahead. A write of 1000 s and 500000000 ns is 1000500000 us;
	   against a clock at 1000499000 us, d is 1000. */
	int64_t d = (int64_t)s * 1000000 + ns / 1000 - realtimeUs();
	struct timeval delta;

	/* A difference of exactly 2000000 us is still slewed. */
	if (d > SYS_TIME_STEP_US || d < -SYS_TIME_STEP_US) {
		ipsLogPrint(IPS_LOG_ERROR, "mscObjSet_System_Time", "TimeDiff > 2sec: %" PRId64 "us",
			    d);
		/* a clock that could not be stepped has not jumped */
		if (setClock(s, ns)) {
			ipsMscSetCec(ctx, IPS_MSC_CEC_SET_FAILED);
			return;
		}
		/* The old differences say nothing about the stepped clock. The master is told of the jump
		   although the step succeeded. */
		resetStats(&sys->timeStats);
		ipsMscSetCec(ctx, IPS_MSC_CEC_TIME_JUMP);
		return;
	}
	/* The whole difference travels in tv_usec, up to two million either way; a negative one slows
	   the clock. */
	delta.tv_sec = 0;
	delta.tv_usec = (suseconds_t)d;
	/* A refused slew also answers with the time-jump code, but the statistics stay as they were. */
	if (sysPrivAdjtime(&delta)) {
		ipsLogPrint(IPS_LOG_ERROR, "mscObjSet_System_Time",
			    "Adjust system time failed(errno:%d) delta:%dus", errno, (int)d);
		ipsMscSetCec(ctx, IPS_MSC_CEC_TIME_JUMP);
		return;
	}
	recordAdjustment(&sys->timeStats, (int32_t)d);
}

void mscObjGet_System_Time(MscReqCtx *ctx)
{
	struct timespec now;

	if (sysRequireEmptyPayload(ctx))
		return;
	clock_gettime(CLOCK_REALTIME, &now);
	/* Seconds, then nanoseconds: the same eight-byte layout the setter reads. */
	ipsStreamPutU32(&ctx->tx, (uint32_t)now.tv_sec);
	ipsStreamPutU32(&ctx->tx, (uint32_t)now.tv_nsec);
}

void mscObjSet_System_Time(MscReqCtx *ctx)
{
	SysModuleData *sys = sysData();
	uint32_t s, ns;

	if (ctx->hdr.PLL != 8) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen: %d", ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	s = ipsStreamGetU32(&ctx->rx);
	ns = ipsStreamGetU32(&ctx->rx);
	if (!sys->timeSetOnce)
		firstWrite(ctx, sys, s, ns);
	else
		laterWrite(ctx, sys, s, ns);
}

/* An empty request is answered as unsupported, one with a payload by the payload-length code. */
void mscObjExe_System_Time(MscReqCtx *ctx)
{
	if (sysRequireEmptyPayload(ctx))
		return;
	ipsMscSetCec(ctx, IPS_MSC_CEC_FID_NOT_SUPPORTED);
}
