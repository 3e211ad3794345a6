// Host fakes of what the clocksource, clock-event and tick layers expect of timekeeping, the
// tickless and broadcast layers and the deferred log, for the tests of those layers. Include
// from exactly one file per test program.
#pragma once

#include <stdarg.h>

#include <string>
#include <vector>

#include <zantor/clocksource.h>
#include <zantor/printk.h>
#include <zantor/tick.h>

#include "time_fakes.h"

struct clocks_fake_state {
	std::vector<std::string> switches;  // names timekeeping was switched to
	int switch_answer;                  // timekeeping_switch_clocksource's refusal, or 0
	bool oneshot;                       // tick_oneshot_active
	bool highres;                       // timekeeping_highres_capable
	int timekeeping_ticks;
	int account_ticks;
	int tk_suspends, tk_resumes;
};
inline clocks_fake_state clocks_fake;

u64 jiffies_64 = INITIAL_JIFFIES;

void jiffies_advance(unsigned long ticks)
{
	jiffies_64 += ticks;
}

int timekeeping_enter_suspend(void)
{
	clocks_fake.tk_suspends++;
	return 0;
}

void timekeeping_leave_suspend(void)
{
	clocks_fake.tk_resumes++;
}

void timekeeping_tick(void)
{
	clocks_fake.timekeeping_ticks++;
}

bool timekeeping_highres_capable(void)
{
	return clocks_fake.highres;
}

void update_tick_process_times(bool)
{
	clocks_fake.account_ticks++;
}

bool tick_interrupted_user(void)
{
	return false;
}

void tick_broadcast_offer_device(struct clock_event_device *)
{
}

bool tick_broadcast_claims_cpu(struct clock_event_device *, unsigned int)
{
	return false;
}

void tick_oneshot_notify(void)
{
}

int timekeeping_switch_clocksource(struct clocksource *cs)
{
	if (clocks_fake.switch_answer)
		return clocks_fake.switch_answer;
	clocks_fake.switches.push_back(cs->name);
	return 0;
}

bool tick_oneshot_active(void)
{
	return clocks_fake.oneshot;
}

void tick_note_clock_change(void)
{
}

// The deferred log goes to the same captured text as the immediate one.
int printk_deferred_emit(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int len = vprintk(fmt, args);
	va_end(args);
	return len;
}
