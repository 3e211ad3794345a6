// The time-stamp counter: its frequency (found from CPUID, MSRs or a reference timer), the
// scheduler clock on it, its two clocksources and the unstable marking.
#pragma once

#include <zantor/compiler.h>
#include <zantor/types.h>

// Both in kHz; 0 until determined.
extern unsigned int tsc_khz;
extern unsigned int cpu_khz;
// 1 while the scheduler clock reads the TSC; only start-up sets it.
extern int tsc_sched_clock_key;

// Per-CPU nanosecond conversion: two copies under a sequence latch; readers use copy
// (seq & 1). ns = offset + ((cycles * mult) >> shift) with the full 96-bit product.
struct tsc_ns_copy {
	u32 mult;
	u32 shift;
	u64 offset;
};
struct tsc_ns_scale {
	struct tsc_ns_copy copy[2];
	u32 seq;
};

// Frequency sources.
unsigned long cpu_khz_early_calibrate(void);
unsigned long cpu_khz_full_calibrate(void);
unsigned long tsc_khz_from_cpuid(void);
unsigned long tsc_khz_from_msr(void);
unsigned long pit_quick_calibrate(void);
unsigned long pit_reference_calibrate(void);
[[nodiscard]] bool tsc_determine_frequencies(bool early);

// One PIT channel-2 measurement of the TSC rate (kHz) by polling the terminal count:
// ULONG_MAX when disturbed or without a legacy PIC.
unsigned long pit_tsc_measure(u32 latch, unsigned long ms, int loopmin);

// The platform's frequency hooks (a hypervisor layer may replace them before they run).
struct tsc_platform_hooks {
	unsigned long (*calibrate_cpu)(void);
	unsigned long (*calibrate_tsc)(void);
};
extern struct tsc_platform_hooks tsc_platform;

// Start-up: early (architecture set-up), late (after interrupts and timers).
void tsc_setup_early(void);
void tsc_setup_late(void);
int tsc_clocksource_late_init(void);

u64 sched_clock(void);
u64 sched_clock_direct(void);
u64 tsc_sched_clock(void);
u64 cycles_to_ns_for(u64 cycles);
void tsc_ns_scale_set(unsigned long khz, unsigned int cpu, u64 tsc_now);
struct tsc_ns_scale *tsc_ns_scale_of(unsigned int cpu);

void mark_tsc_unstable(const char *reason);
bool tsc_unstable_query(void);
bool tsc_unsynchronized(void);
bool tsc_watchdog_disabled(void);
unsigned long calibrate_delay_known(unsigned int cpu);

// A processor frequency change of cpu (kHz), before (PRECHANGE) or after it (POSTCHANGE).
struct tsc_freq_change {
	unsigned int cpu;
	unsigned int old_khz;
	unsigned int new_khz;
	u32 flags;
};
constexpr unsigned long TSC_FREQ_PRECHANGE = 0;
constexpr unsigned long TSC_FREQ_POSTCHANGE = 1;
// The policy keeps loops per jiffy constant across changes.
constexpr u32 TSC_FREQ_CONST_LOOPS = 1u << 1;
int tsc_cpufreq_notifier(unsigned long event, const struct tsc_freq_change *f);

void tsc_sched_clock_save(void);
void tsc_sched_clock_restore(void);

// Every flag and frequency back to "never determined" (host tests).
void tsc_state_reset(void);

// The option handlers, reachable for tests.
int tsc_option(char *value);
int notsc_option(char *value);
int tsc_early_khz_option(char *value);

// The reference the calibration reads: the HPET counter when enabled, else the PM timer
// (24 bits at 3,579,545 Hz; 0 while there is none).
u64 tsc_reference_read(bool hpet);
// A TSC read bracketing a reference read, or TSC_REF_INVALID when no pair lay close together.
constexpr u64 TSC_REF_INVALID = ~0ULL;
u64 tsc_read_with_reference(u64 *ref, bool hpet);
// kHz from a TSC delta already multiplied by 10^6 over a reference interval; ULONG_MAX when
// the interval is empty.
unsigned long tsc_khz_from_reference(u64 deltatsc, u64 ref1, u64 ref2, bool hpet);
u32 pmtmr_read_raw(void);
