/*
 * Clocks of the module programs: a monotonic microsecond counter for message
 * time stamps and ages, and absolute real-time deadlines for timed queue
 * operations.
 */
#ifndef IPS_CLOCK_H
#define IPS_CLOCK_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Monotonic clock in microseconds; message headers carry its low 32 bits. */
uint64_t ipsGetQTime(void);
/* Same clock as ipsGetQTime, under the name used for ages and time-outs. */
uint64_t ipsGetMonotonicUs(void);

/* Fills ts with the real-time clock plus ms milliseconds and returns it. */
struct timespec *ipsGetAbsTimeout(unsigned ms, struct timespec *ts);

#ifdef __cplusplus
}
#endif

#endif /* IPS_CLOCK_H */
