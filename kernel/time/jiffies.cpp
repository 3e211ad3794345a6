// The 64-bit tick count and its low word, jiffies, which aliases it (little-endian): readers of
// the low word see every advance without a second store.
#include <zantor/jiffies.h>
#include <zantor/sched/loadavg.h>
#include <zantor/tick.h>

u64 jiffies_64 __aligned(8) = INITIAL_JIFFIES;
extern volatile unsigned long jiffies __attribute__((alias("jiffies_64")));

// jiffies_update_lock held, inside jiffies_sequence. Only the timekeeping CPU advances jiffies,
// so the global load-average update runs there, once per advance.
void jiffies_advance(unsigned long ticks)
{
	WRITE_ONCE(jiffies_64, jiffies_64 + ticks);
	load_global_update();
}
