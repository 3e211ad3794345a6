// Start-up of the tick and timekeeping: the timekeeper starts on the jiffies counter; the tick
// devices arrive with the timer drivers.
#include <zantor/timekeeping.h>

#include "../../init/start_calls.h"

void tick_init(void)
{
}

void timekeeping_init(void)
{
	timekeeping_start();
}
