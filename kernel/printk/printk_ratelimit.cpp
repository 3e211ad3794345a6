// Rate limits of callers that ask whether they may print: one limit shared by all of them
// (10 messages per 5 seconds), and a per-caller minimum interval kept in the caller's stamp.
#include <zantor/div64.h>
#include <zantor/ratelimit.h>

#include "internal.h"

DEFINE_RATELIMIT_STATE(printk_ratelimit_state, 5 * (int)HZ, 10);

int __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long now = jiffies;
	u64 interval = div_u64((u64)interval_msecs * HZ + 999, 1000);

	if (*caller_jiffies && (u64)(now - *caller_jiffies) <= interval)
		return false;
	*caller_jiffies = now;
	return true;
}
