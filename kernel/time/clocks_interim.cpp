// Stand-ins for what the clocksource layer and the timekeeping core expect of their neighbours
// until those land: no CPU runs its tick in one-shot mode, and there is no persistent clock
// (the wall clock starts at 1970-01-01 00:00:00 UTC).
#include <zantor/clocksource.h>
#include <zantor/tick.h>
#include <zantor/timekeeping.h>

bool tick_oneshot_active(void)
{
	return false;
}

void tick_note_clock_change(void)
{
}

void platform_persistent_clock_read(struct timespec64 *wall, struct timespec64 *boot_offset)
{
	*wall = (struct timespec64){ 0, 0 };
	*boot_offset = (struct timespec64){ 0, 0 };
}
