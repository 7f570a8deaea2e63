/*
 * Defines clock_gettime itself, so calls bound to this symbol get the values stored by enable()
 * while the switch is on, and the kernel's time otherwise.
 */
#include "fake_clock.h"

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::atomic<bool> enabled{false};
std::atomic<bool> monoEnabled{false};
std::atomic<unsigned> reads{0};
struct timespec realNow, monoNow;
} // namespace

namespace fake_clock {
void enable(struct timespec realtime, const struct timespec *monotonic)
{
	realNow = realtime;
	if (monotonic)
		monoNow = *monotonic;
	monoEnabled = monotonic != nullptr;
	reads = 0;
	// Set last, so that switching on publishes times that are already stored.
	enabled = true;
}

void disable()
{
	enabled = false;
}

unsigned realtimeReads()
{
	return reads;
}
} // namespace fake_clock

extern "C" int clock_gettime(clockid_t id, struct timespec *ts)
{
	if (enabled && id == CLOCK_REALTIME) {
		reads++;
		*ts = realNow;
		return 0;
	}
	if (enabled && monoEnabled && id == CLOCK_MONOTONIC) {
		*ts = monoNow;
		return 0;
	}
	// A raw system call, since calling clock_gettime here would recurse.
	return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
}
