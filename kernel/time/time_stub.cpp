// Until the scheduler's per-CPU clock exists, this CPU's clock is the scheduler clock itself
// (the TSC once calibrated, else the tick count).
#include <asm/tsc.h>
#include <zantor/jiffies.h>

u64 local_clock(void)
{
	return sched_clock();
}
