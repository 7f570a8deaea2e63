/* The privileged calls as the camera makes them. */
#include <linux/capability.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sys_priv.h"

int sysPrivMayReboot(void)
{
	/* Pid 0 means the calling thread; version 3 of the interface fills two 32-bit words per set. */
	struct __user_cap_header_struct hdr = { _LINUX_CAPABILITY_VERSION_3, 0 };
	struct __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3];

	/* A failed query counts as not permitted. */
	if (syscall(SYS_capget, &hdr, caps))
		return 0;
	return (caps[CAP_TO_INDEX(CAP_SYS_BOOT)].effective & CAP_TO_MASK(CAP_SYS_BOOT)) != 0;
}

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
	/* With NULL the remainder of an earlier, unfinished adjustment is not reported. */
	return adjtime(delta, NULL);
}
