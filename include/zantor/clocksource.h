// Clocksources: free-running counters that timekeeping reads, their conversion factors, the
// list ordered by rating with its selection and user override, and the watchdog that checks
// counters needing verification against a trusted one.
//
// Lock order: clocksource_mutex, then watchdog_lock (interrupts off).
#pragma once

#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/types.h>

struct clocksource;
struct module_record;

// A hardware clock a counter is derived from, for cross-timestamps: a value of the counter is
// value * numerator / denominator + offset of the base clock.
struct clocksource_base {
	u32 id;  // kind of the base clock
	u32 freq_khz;
	u64 offset;
	u32 numerator;
	u32 denominator;
};

constexpr u32 CS_CONTINUOUS = 0x1;
constexpr u32 CS_MUST_VERIFY = 0x2;
constexpr u32 CS_WATCHDOG_SEEN = 0x10;
constexpr u32 CS_HIGHRES_OK = 0x20;
constexpr u32 CS_UNSTABLE = 0x40;
constexpr u32 CS_SUSPEND_NONSTOP = 0x80;
constexpr u32 CS_RESELECT = 0x100;
constexpr u32 CS_VERIFY_PERCPU = 0x200;

constexpr unsigned int CS_NAME_LEN = 32;  // names and the override: 31 characters and the NUL
constexpr u32 CS_ID_MAX = 6;
constexpr u32 CS_VDSO_MODE_MAX = 3;

// Owned by the registering driver; never freed here.
struct clocksource {
	u64 (*read)(struct clocksource *cs);
	u64 mask;              // every difference of two reads is taken modulo mask
	u32 mult;              // ns = (cycles * mult) >> shift
	u32 shift;
	u64 max_idle_ns;       // longest time allowed between two reads
	u32 max_adjust;        // 11 % of mult: the most a frequency correction may change it
	u32 skew_margin_ns;    // uncertainty of this counter, for the watchdog
	u64 max_cycles;        // largest difference that converts within 64 bits
	u64 max_delta_cycles;  // 87.5 % of mask: above it the counter went backwards
	const char *name;
	struct list_head list;  // clocksource_list, under clocksource_mutex
	u32 khz;
	s32 rating;
	u32 id;
	u32 vdso_mode;
	u32 flags;             // the bits the watchdog changes are under watchdog_lock
	struct clocksource_base *base;
	int (*enable)(struct clocksource *cs);
	void (*disable)(struct clocksource *cs);
	void (*suspend)(struct clocksource *cs);
	void (*resume)(struct clocksource *cs);
	void (*mark_unstable)(struct clocksource *cs);
	void (*tick_stable)(struct clocksource *cs);
	struct list_head wd_list;  // watchdog_list, under watchdog_lock
	u64 cs_last;
	u64 wd_last;
	struct module_record *owner;
};

// Nanoseconds for a cycle difference that is known to be at most max_cycles.
static inline u64 clocksource_cyc2ns(u64 cycles, u32 mult, u32 shift)
{
	return (cycles * mult) >> shift;
}

// Always 0. scale is 1 (freq in Hz) or 1000 (kHz); freq 0 keeps the driver's mult and shift.
int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq);
static inline int clocksource_register_hz(struct clocksource *cs, u32 hz)
{
	return __clocksource_register_scale(cs, 1, hz);
}
static inline int clocksource_register_khz(struct clocksource *cs, u32 khz)
{
	return __clocksource_register_scale(cs, 1000, khz);
}
void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq);
// 0, or -EBUSY when the record is the watchdog or current and nothing can replace it.
[[nodiscard]] int clocksource_unregister(struct clocksource *cs);
void clocksource_report_unstable(struct clocksource *cs);
void clocksource_watchdog_skip_next(void);
void clocksource_pick(bool skip_current);
void clocksource_pick_watchdog(bool fallback);
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
s64 clocksource_cycles_to_ns(const struct clocksource *cs, u64 start, u64 end);
int jiffies_register_refined(u32 cycles_per_second);

void clocksource_suspend_timing_start(struct clocksource *cs, u64 start_cycles);
u64 clocksource_suspend_timing_stop(struct clocksource *cs, u64 cycle_now);
void clocksource_suspend_all(void);
void clocksource_resume_all(void);

// End-of-boot step (file-system start-up level): the first real selection.
int clocksource_boot_done_init(void);
// The current clocksource, or null before the end of boot.
struct clocksource *clocksource_current(void);
// The tick-based counter that exists before any hardware one.
struct clocksource *clocksource_default_clock(void);

// timecounter helpers for drivers that keep a nanosecond count over a narrow counter.
struct cycle_counter {
	u64 (*read)(const struct cycle_counter *cc);
	u64 mask;
	u32 mult;
	u32 shift;
};

struct timecounter {
	const struct cycle_counter *cc;
	u64 last_cycles;
	u64 ns_total;
	u64 frac_mask;
	u64 frac_ns;  // sub-nanosecond remainder, in 2^-shift ns
};

void timecounter_init(struct timecounter *tc, const struct cycle_counter *cc, u64 start_ns);
u64 timecounter_read(struct timecounter *tc);
u64 timecounter_cyc2time(const struct timecounter *tc, u64 cycle_stamp);

// What this layer expects of timekeeping and the tick.
// 0 when timekeeping now runs on cs; non-zero when it refused.
[[nodiscard]] int timekeeping_switch_clocksource(struct clocksource *cs);
bool tick_oneshot_active(void);
void tick_note_clock_change(void);

// (a * b) >> shift with the 96-bit product kept whole (shift below 64).
static inline u64 clocksource_mul_u64_u32_shr(u64 a, u32 b, unsigned int shift)
{
	u64 lo = (u64)(u32)a * b;
	u64 hi = (a >> 32) * b;

	if (shift < 32)
		return (lo >> shift) + (hi << (32 - shift));
	return (hi + (lo >> 32)) >> (shift - 32);
}
