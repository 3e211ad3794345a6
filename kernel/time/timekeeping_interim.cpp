// Stand-ins for the security modules' time check and the tick's one-shot answer, until each
// lands: no security module.
#include <zantor/errno.h>
#include <zantor/jiffies.h>
#include <zantor/time.h>

#include "time_services.h"

// One-shot mode waits for the tickless tick.
int tick_oneshot_change_check(int allow)
{
	(void)allow;
	return 0;
}

int security_settime_check(const struct timespec64 *ts, const struct timezone *tz)
{
	(void)ts;
	(void)tz;
	return 0;
}
