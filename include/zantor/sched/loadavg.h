// The load average: 1-, 5- and 15-minute exponentially decaying averages of the number of tasks
// that are runnable or in uninterruptible sleep, in fixed point with 11 fraction bits.
#pragma once

#include <zantor/compiler.h>
#include <zantor/jiffies.h>
#include <zantor/types.h>

constexpr unsigned int FSHIFT = 11;
constexpr unsigned long FIXED_1 = 1UL << FSHIFT;   // one task
constexpr unsigned long LOAD_FREQ = 5 * HZ + 1;    // jiffies between updates
// The update window opens this many jiffies after the update time, so that every CPU's tick
// has sampled its run queue first.
constexpr unsigned long LOAD_WINDOW = 10;
// Decay per interval, out of FIXED_1.
constexpr unsigned long EXP_1 = 1884;
constexpr unsigned long EXP_5 = 2014;
constexpr unsigned long EXP_15 = 2037;

// The averages: 1, 5 and 15 minutes. Written by the timekeeping CPU only.
extern unsigned long load_averages[3];

// What a run queue keeps for the load average (embedded in the run queue; its lock or its CPU
// with interrupts off protects it).
struct load_rq_sample {
	unsigned long next_sample;  // jiffies of the next sample
	long active_reported;       // active count last folded into the global count
};

// Each average plus offset, shifted left by shift (the reporting interfaces' scale).
void load_average_read(unsigned long *loads, unsigned long offset, int shift);

// The run-queue operations take the run queue's active count: nr_running plus its
// uninterruptible count.
void load_rq_sample_init(struct load_rq_sample *s);
// Per tick: when the sample time has come, fold the change into the global count.
void load_tick_sample(struct load_rq_sample *s, long active);
// When this CPU stops and restarts its tick.
void load_nohz_enter(struct load_rq_sample *s, long active);
void load_nohz_exit(struct load_rq_sample *s);
// Per tick on the timekeeping CPU.
void load_global_update(void);

// The decay arithmetic: one interval, and n intervals at once.
unsigned long load_decay(unsigned long load, unsigned long exp, unsigned long active);
unsigned long load_decay_n(unsigned long load, unsigned long exp, unsigned long active,
			   unsigned int n);

// Averages, counts and slots to zero, the next update one interval after now (start-up, host
// tests).
void load_average_reset(unsigned long now);
// The next update time and the global active count (diagnostics, host tests).
unsigned long load_update_time(void);
long load_active_count_read(void);
