/*
 * Clocks: monotonic microseconds and absolute real-time deadlines.
 */
#include "ips_clock.h"

uint64_t ipsGetMonotonicUs(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

uint64_t ipsGetQTime(void)
{
	return ipsGetMonotonicUs();
}

struct timespec *ipsGetAbsTimeout(unsigned ms, struct timespec *ts)
{
	clock_gettime(CLOCK_REALTIME, ts);
	ts->tv_sec += ms / 1000u;
	ts->tv_nsec += (long)(ms % 1000u) * 1000000L;
	/* Both parts are below one second, so one carry is enough: 1500 ms from 10.7 s gives 11 s and
	   1200000000 ns, then 12.2 s. */
	if (ts->tv_nsec >= 1000000000L) {
		ts->tv_sec += 1;
		ts->tv_nsec -= 1000000000L;
	}
	return ts;
}
