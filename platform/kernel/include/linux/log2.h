/* Stand-in: power-of-two test. */
#ifndef _KSTUB_LINUX_LOG2_H
#define _KSTUB_LINUX_LOG2_H
#include <linux/types.h>
/* Subtracting 1 flips the lowest set bit and those below it, so 8 & 7 is 0 but 6 & 5 is 4; zero is
   excluded separately. */
static inline bool is_power_of_2(unsigned long n)
{
	return n != 0 && (n & (n - 1)) == 0;
}
#endif
