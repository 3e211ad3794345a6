// Stand-ins for what the clocksource layer expects of timekeeping and the tickless tick until
// they land: the timekeeper accepts every counter, and no CPU runs its tick in one-shot mode.
#include <zantor/clocksource.h>

int timekeeping_switch_clocksource(struct clocksource *)
{
	return 0;
}

bool tick_oneshot_active(void)
{
	return false;
}

void tick_note_clock_change(void)
{
}
