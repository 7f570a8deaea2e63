/*
 * The system module's privileged system calls: restarting the system and
 * setting or slewing the real-time clock. The camera build links
 * sys_priv_camera.c, which makes the calls; tests link a recorder instead.
 */
#ifndef SYS_PRIV_H
#define SYS_PRIV_H

#include <sys/time.h>
#include <time.h>

/* Nonzero when this process may restart the system (CAP_SYS_BOOT). */
int sysPrivMayReboot(void);

/* reboot(2) with the given command; returns only when it failed (-1, errno). */
int sysPrivReboot(int cmd);

/* clock_settime(2) of CLOCK_REALTIME: 0, or -1 with errno. */
int sysPrivSetRealtime(const struct timespec *ts);

/* adjtime(3): 0, or -1 with errno. */
int sysPrivAdjtime(const struct timeval *delta);

#endif /* SYS_PRIV_H */
