// Host stand-in of the raw scheduler clock (the tick count comes from the start-up shim).
#include "sched_fakes.h"


u64 fake_raw_clock_ns;

u64 sched_clock(void)
{
	return fake_raw_clock_ns;
}
