// The timekeeping core: the system's clocks (monotonic, raw, real, boot, TAI) from the current
// clocksource, advanced by the tick, corrected toward the NTP tick length, read without locks.
//
// Lock order: clocksource_mutex, then the core lock (interrupts off).
#pragma once

#include <zantor/compiler.h>
#include <zantor/ktime.h>
#include <zantor/time_conv.h>
#include <zantor/types.h>

struct clocksource;
struct notifier_entry;

// What turns one counter read into nanoseconds of one clock.
struct clock_read_base {
	struct clocksource *clock;
	u64 mask;
	u64 last_cycles;   // counter at the last accumulation
	u32 mult;
	u32 shift;
	u64 shifted_ns;    // ns past base_ns at last_cycles, << shift
	ktime_t base_ns;
	ktime_t base_real_ns;  // monotonic copy only: base_ns + offset_real
};

struct timekeeper {
	struct clock_read_base mono;  // frequency-corrected mult
	u64 wall_sec;                 // mono.shifted_ns holds the sub-second part
	s32 mono_sec;
	struct timespec64 wall_to_mono;
	ktime_t offset_real;
	ktime_t offset_boot;
	ktime_t offset_tai;
	u32 coarse_ns;
	s32 id;
	struct clock_read_base raw;
	u64 raw_sec;
	u32 clock_set_seq;
	u8 source_change_seq;
	u8 clock_valid;
	struct timespec64 mono_to_boot;
	u64 tick_cycles;
	u64 tick_shifted_ns;
	s64 tick_remainder;
	u64 tick_raw_shifted_ns;
	ktime_t next_leap;
	u64 ntp_tick;        // ns << 32
	s64 ntp_error;       // in the 32-bit shifted scale
	u32 ntp_error_shift;
	u32 ntp_error_mult;
	u32 skip_next_second;
	s32 tai_seconds;
};

// Real, boot and raw time taken at one counter read, with what identifies the counter.
struct system_time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t boot;
	ktime_t raw;
	u32 cs_id;
	u32 clock_was_set_seq;
	u8 cs_was_changed_seq;
};

// A device clock's sample of the system counter, given by a cross-timestamp callback.
struct system_counterval {
	u64 cycles;
	u32 cs_id;       // kind of the counter the cycles come from
	bool use_nsecs;  // the cycles are nanoseconds of that counter's base
};

struct system_device_crosststamp {
	ktime_t device;
	ktime_t sys_realtime;
	ktime_t sys_monoraw;
};

typedef int (*crosststamp_fn_t)(ktime_t *device_time, struct system_counterval *sys_counterval,
				void *ctx);

enum tk_offsets { TK_OFFS_REAL = 0, TK_OFFS_BOOT = 1, TK_OFFS_TAI = 2 };

ktime_t ktime_get(void);
ktime_t ktime_get_with_offset(enum tk_offsets which);
ktime_t ktime_get_coarse_with_offset(enum tk_offsets which);
ktime_t ktime_mono_to_any(ktime_t t, enum tk_offsets which);
ktime_t ktime_get_raw(void);
u32 ktime_get_resolution_ns(void);
time64_t ktime_get_seconds(void);
time64_t ktime_get_real_seconds(void);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_real_ts64(struct timespec64 *ts);
void ktime_get_raw_ts64(struct timespec64 *ts);
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
void ktime_get_coarse_ts64(struct timespec64 *ts);
void getboottime64(struct timespec64 *ts);
u64 ktime_get_mono_fast_ns(void);
u64 ktime_get_raw_fast_ns(void);
u64 ktime_get_real_fast_ns(void);
u64 ktime_get_boot_fast_ns(void);
u64 ktime_get_tai_fast_ns(void);
u64 timekeeping_max_idle_ns(void);
void ktime_get_snapshot(struct system_time_snapshot *snap);
// 0, the callback's error, -ENODEV (sample not from the current counter family), -EINVAL (no
// usable history) or -EOVERFLOW.
[[nodiscard]] int get_device_system_crosststamp(crosststamp_fn_t get_time_fn, void *ctx,
						const struct system_time_snapshot *history,
						struct system_device_crosststamp *xtstamp);
bool timekeeping_clocksource_has_base(u32 id);
// File times: the coarse real time raised to the latest fine time handed out, and a fine real
// time that moves that floor forward, so that a coarse time never goes behind a fine one.
void ktime_get_coarse_real_ts64_floor(struct timespec64 *ts);
void ktime_get_real_ts64_floor(struct timespec64 *ts);
bool ktime_real_to_base_clock(ktime_t treal, u32 base_id, u64 *cycles);
// out = (-1, 0), then the clock's time for the real (0), monotonic (1) and raw (4) ids; the
// ids 16..23 leave it so, any other id also warns once.
void ktime_get_clock_ts64(int clock_id, struct timespec64 *ts);
// A raw read of the current counter, for entropy gathering.
unsigned long random_get_entropy_fallback(void);
// True when suspend time was already accounted / when a persistent clock exists.
bool timekeeping_rtc_resume_unneeded(void);
bool timekeeping_rtc_suspend_unneeded(void);

[[nodiscard]] int do_settimeofday64(const struct timespec64 *ts);
// Core lock held by the caller; 0 or -EINVAL.
[[nodiscard]] int timekeeping_shift_wall(const struct timespec64 *delta);
void timekeeping_warp_to_zone(void);
void timekeeping_add_sleep(const struct timespec64 *delta);
int timekeeping_enter_suspend(void);
void timekeeping_leave_suspend(void);
void timekeeping_start(void);
// Paravirtual clock users: called at every publication with the clock-was-set bit (2) and the
// timekeeper. Registration calls the chain once at once.
[[nodiscard]] int pvclock_gtod_register_notifier(struct notifier_entry *nb);
int pvclock_gtod_unregister_notifier(struct notifier_entry *nb);
// The published timekeeper (core lock held by the caller, or read inside the sequence).
const struct timekeeper *timekeeping_published(void);
// The core lock, for writers of the user-visible time page.
unsigned long timekeeping_lock_irqsave(void);
void timekeeping_unlock_irqrestore(unsigned long flags);

// The clock discipline's tick-length half (one timekeeper, so no identifier).
void ntp_setup(void);
u64 ntp_tick_length(void);
int ntp_second_overflow(time64_t secs);
void ntp_clear(void);
ktime_t ntp_next_leap(void);
void platform_persistent_clock_read(struct timespec64 *wall, struct timespec64 *boot_offset);
