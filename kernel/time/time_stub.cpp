// Time until the timekeeping core exists: the clocks read 0 (jiffies is the tick's).
#include <zantor/jiffies.h>


u64 local_clock(void)
{
	return 0;
}

s64 ktime_get(void)
{
	return 0;
}
