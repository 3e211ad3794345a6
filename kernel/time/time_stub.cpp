// Time until the clock sources and the tick exist: every clock reads 0.
#include <zantor/jiffies.h>

volatile unsigned long jiffies;

u64 local_clock(void)
{
	return 0;
}

s64 ktime_get(void)
{
	return 0;
}
