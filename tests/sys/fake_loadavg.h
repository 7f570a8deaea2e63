/*
 * getloadavg for the system module's tests: the C library takes the load from
 * the kernel's sysinfo, which a test can neither set nor make fail, so the
 * test program defines getloadavg itself (it takes precedence over the C
 * library's) and answers what the test asks for.
 */
#ifndef FAKE_LOADAVG_H
#define FAKE_LOADAVG_H

#ifdef __cplusplus
extern "C" {
#endif

/* The next calls answer these three averages ... */
void fakeLoadavgSet(double one, double five, double fifteen);
/* ... or, with n below 3, only n of them (-1: failure). */
void fakeLoadavgAnswerCount(int n);

#ifdef __cplusplus
}
#endif

#endif
