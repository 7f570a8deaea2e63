// The processor time of the calling thread. What other threads and
// processes run meanwhile is not counted, so a bound on the work a call
// does holds on a busy machine as on a quiet one.
#ifndef TESTS_SUPPORT_THREAD_CLOCK_H
#define TESTS_SUPPORT_THREAD_CLOCK_H

#include <time.h>

inline double thread_cpu_seconds()
{
	timespec now{};
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return now.tv_sec + now.tv_nsec / 1e9;
}

#endif
