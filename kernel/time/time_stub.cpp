// Until the TSC lands the scheduler clock reads 0 (jiffies is the tick's,
// ktime_get the timekeeping core's).
#include <zantor/jiffies.h>

u64 local_clock(void)
{
	return 0;
}

