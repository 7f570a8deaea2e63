/* The privileged calls as the camera makes them. */
#include <sys/reboot.h>
#include <unistd.h>

#include "sys_priv.h"

int sysPrivReboot(int cmd)
{
	return reboot(cmd);
}

int sysPrivSetRealtime(const struct timespec *ts)
{
	return clock_settime(CLOCK_REALTIME, ts);
}

int sysPrivAdjtime(const struct timeval *delta)
{
	return adjtime(delta, NULL);
}
