// The legacy 8253/8254 programmable interval timer as the boot CPU's clock-event device "pit".
#pragma once

#include <zantor/clockchips.h>
#include <zantor/spinlock.h>

constexpr u32 PIT_TICK_RATE = 1193182;
// 1,193,182 Hz / 1,000 Hz, rounded.
constexpr u16 PIT_LATCH = 1193;

extern raw_spinlock_t i8253_lock;
extern struct clock_event_device i8253_clockevent;

// Registers "pit" for the boot CPU; one-shot only when allowed. Returns true.
bool pit_clockevent_setup(bool allow_oneshot);
void pit_clockevent_stop(void);
