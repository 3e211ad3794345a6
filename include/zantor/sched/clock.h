// The scheduler clock: a fast per-CPU nanosecond clock for run-time accounting. With a stable
// raw clock it is the raw clock plus an offset; otherwise each CPU keeps a filtered clock that
// never runs backwards, never runs more than one tick past timekeeping, and is coupled between
// CPUs whenever one reads another's.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// Per-CPU record; all values are nanoseconds. The filtered clock changes only by 64-bit
// compare-and-exchange, so other CPUs read it untorn.
struct sched_clock_cpu_state {
	u64 tick_raw;   // raw clock at the last tick
	u64 tick_gtod;  // timekeeping (monotonic) time at the last tick
	u64 clock;      // the filtered clock
} __aligned(8);
static_assert(sizeof(struct sched_clock_cpu_state) == 24);
static_assert(__builtin_offsetof(struct sched_clock_cpu_state, clock) == 16);

// One tick in nanoseconds: how far the filtered clock may run past timekeeping.
constexpr u64 SCHED_CLOCK_TICK_NS = 1000000;

u64 sched_clock_cpu(unsigned int cpu);
u64 local_clock(void);
bool sched_clock_is_stable(void);
void sched_clock_mark_unstable(void);
// Per tick with interrupts off: resample this CPU's raw and timekeeping times.
void sched_clock_tick_sample(void);
// Interrupts off, stable mode only: recompute the timekeeping offset.
void sched_clock_resync_stable(void);
void sched_clock_idle_sleep_event(void);
void sched_clock_idle_wakeup_event(void);

// Start-up: after the timekeeping set-up (running level 1), and late (level 2, stable mode
// when nothing reported the raw clock unreliable).
void sched_clock_init(void);
int sched_clock_init_late(void);

// The filtered clock of the current CPU (interrupts or preemption off).
u64 sched_clock_local_update(struct sched_clock_cpu_state *scd);
struct sched_clock_cpu_state *sched_clock_state_of(unsigned int cpu);
// Everything back to "not started, stable so far" (host tests).
void sched_clock_state_reset(void);
