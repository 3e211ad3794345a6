// The 64-bit tick count and its low word, jiffies, which aliases it (little-endian): readers of
// the low word see every advance without a second store.
#include <zantor/jiffies.h>
#include <zantor/tick.h>

u64 jiffies_64 __aligned(8) = INITIAL_JIFFIES;
extern volatile unsigned long jiffies __attribute__((alias("jiffies_64")));

// jiffies_update_lock held, inside jiffies_sequence.
void jiffies_advance(unsigned long ticks)
{
	WRITE_ONCE(jiffies_64, jiffies_64 + ticks);
}
