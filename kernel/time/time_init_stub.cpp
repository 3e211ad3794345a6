// Set-up of the tick, timers and timekeeping until they exist (empty).
#include "../../init/start_calls.h"

void tick_init(void)
{
}

void timekeeping_init(void)
{
}
