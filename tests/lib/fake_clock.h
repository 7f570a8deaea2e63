// Replaces clock_gettime for the test program so that log stamps and
// deadlines can be checked exactly; every other clock use goes to the kernel.
#pragma once

#include <ctime>

namespace fake_clock {
// While enabled, CLOCK_REALTIME reads this value, and CLOCK_MONOTONIC the
// second one when given (else the kernel's, which waits with time-outs need).
void enable(struct timespec realtime, const struct timespec *monotonic = nullptr);
void disable();
// Number of CLOCK_REALTIME reads answered while enabled.
unsigned realtimeReads();
} // namespace fake_clock
