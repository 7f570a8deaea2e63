// The processor time of the calling thread. What other threads and
// processes run meanwhile is not counted, so a bound on the work a call
// does holds on a busy machine as on a quiet one.
#ifndef TESTS_SUPPORT_THREAD_CLOCK_H
#define TESTS_SUPPORT_THREAD_CLOCK_H

#include <cstdio>
#include <cstdlib>
#include <time.h>

inline double seconds_of(const timespec& t)
{
	return t.tv_sec + t.tv_nsec / 1e9;
}

// A clock that cannot be read ends the test program: a bound judged on a
// reading of zero would pass whatever the work took.
inline double thread_cpu_seconds()
{
	timespec now{};
	if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
		std::fputs("the thread's processor clock cannot be read\n", stderr);
		std::abort();
	}
	return seconds_of(now);
}

#endif
