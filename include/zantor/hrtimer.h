// High-resolution timers: an hrtimer_entry expires at a nanosecond time of one of four clocks,
// kept per CPU in eight time-ordered queues (four clocks, hard and soft expiry). A timer has a
// range: expiry runs every timer whose soft expiry has passed, while the device would be set for
// the hard one. Until a CPU switches to one-shot mode, its timers expire from the tick.
//
// Locking: one lock per CPU record covers its eight queues; two records are never held at once
// except while moving a dying CPU's timers (the dying CPU's first).
#pragma once

#include <zantor/ktime.h>
#include <zantor/nanosleep_restart.h>
#include <zantor/spinlock.h>
#include <zantor/timerqueue.h>
#include <zantor/types.h>

typedef int clockid_t;
// A host test program has the C library's macros of the same values instead.
#ifndef CLOCK_REALTIME
constexpr clockid_t CLOCK_REALTIME = 0;
constexpr clockid_t CLOCK_MONOTONIC = 1;
constexpr clockid_t CLOCK_BOOTTIME = 7;
constexpr clockid_t CLOCK_TAI = 11;
#endif
static_assert(CLOCK_REALTIME == 0 && CLOCK_MONOTONIC == 1 && CLOCK_BOOTTIME == 7 && CLOCK_TAI == 11);

enum hrtimer_restart {
	HRTIMER_NORESTART = 0,
	HRTIMER_RESTART = 1,
};

// Mode bits.
constexpr unsigned int HRTIMER_ABS = 0;
constexpr unsigned int HRTIMER_REL = 1;
constexpr unsigned int HRTIMER_PINNED = 2;
constexpr unsigned int HRTIMER_SOFT = 4;
constexpr unsigned int HRTIMER_HARD = 8;

constexpr unsigned int HRTIMER_NR_QUEUES = 8;
constexpr unsigned int HRTIMER_HARD_QUEUES = 0x0F;
constexpr unsigned int HRTIMER_SOFT_QUEUES = 0xF0;
constexpr unsigned int HRTIMER_SOFTIRQ = 8;

struct hrtimer_entry;
struct hrtimer_cpu_state;
typedef enum hrtimer_restart (*hrtimer_func_t)(struct hrtimer_entry *timer);

constexpr u8 HRTIMER_STATE_INACTIVE = 0;
constexpr u8 HRTIMER_STATE_ENQUEUED = 1;

struct hrtimer_entry {
	struct tq_node node;  // keyed by the hard expiry (expires), in the clock's nanoseconds
	ktime_t softexpires;  // <= node.expires
	hrtimer_func_t function;
	struct hrtimer_clock_queue *base;  // hrtimer_migration_queue while moving between CPUs
	u8 state;
	u8 is_relative;
	u8 is_soft;
	u8 is_hard;
};

struct hrtimer_clock_queue {
	struct hrtimer_cpu_state *cpu_state;
	unsigned int index;
	clockid_t clockid;
	unsigned int seq;                // += 2 around every change of running
	struct hrtimer_entry *running;  // callback in flight
	struct tq_head active;
	ktime_t offset;  // added to monotonic time for this clock; refreshed under the CPU lock
};

struct hrtimer_cpu_state {
	raw_spinlock_t lock;
	unsigned int cpu;
	unsigned int active_mask;  // bit i: queue i holds a timer
	unsigned int offsets_seq;  // last clock-was-set sequence seen
	bool highres_active;
	bool in_interrupt;
	bool hang_detected;
	bool softirq_raised;
	bool online;
	u32 event_count;
	u16 retry_count;
	u16 hang_count;
	u32 max_hang_ns;
	ktime_t next_expiry;  // monotonic; KTIME_NEVER when nothing is queued
	struct hrtimer_entry *next_timer;
	ktime_t soft_next_expiry;
	struct hrtimer_entry *soft_next_timer;
	struct hrtimer_clock_queue queues[HRTIMER_NR_QUEUES];
};

// 1,000,000 in tick mode: the shortest forwarding interval.
extern ktime_t hrtimer_resolution_ns;

void hrtimer_setup(struct hrtimer_entry *timer, hrtimer_func_t function, clockid_t clockid,
		   unsigned int mode);
void hrtimer_setup_on_stack(struct hrtimer_entry *timer, hrtimer_func_t function,
			    clockid_t clockid, unsigned int mode);
void hrtimer_start_range_ns(struct hrtimer_entry *timer, ktime_t tim, u64 range_ns,
			    unsigned int mode);
static inline void hrtimer_start(struct hrtimer_entry *timer, ktime_t tim, unsigned int mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}
int hrtimer_try_to_cancel(struct hrtimer_entry *timer);
int hrtimer_cancel(struct hrtimer_entry *timer);
bool hrtimer_active(const struct hrtimer_entry *timer);
u64 hrtimer_forward(struct hrtimer_entry *timer, ktime_t now, ktime_t interval);
ktime_t hrtimer_cb_get_time(const struct hrtimer_entry *timer);
ktime_t __hrtimer_get_remaining(const struct hrtimer_entry *timer, bool adjust);
static inline bool hrtimer_is_queued(const struct hrtimer_entry *timer)
{
	return READ_ONCE(timer->state) & HRTIMER_STATE_ENQUEUED;
}

// Current time of a clock (monotonic for an unknown clockid, with a warning).
ktime_t hrtimer_clock_now(clockid_t clockid);

// Tick-mode expiry, called on every tick with interrupts off.
void hrtimer_tick_run(void);
// Softirq 8: the soft queues.
void hrtimer_softirq_handler(void);
// This CPU's next expiry in tick mode (KTIME_NEVER in high-resolution mode).
ktime_t hrtimer_next_event_lowres(void);

ktime_t hrtimer_next_event_excluding(const struct hrtimer_entry *exclude);
// Re-evaluates this CPU after a clock jump or a resume.
void hrtimer_retrigger_local(void);
void hrtimer_resume_local(void);
// The wall, boot or TAI clock jumped; mask holds the queue bits concerned (0xAA, 0xEE).
void hrtimer_clocks_changed(unsigned int mask);
// The same from a context that may not sleep: queued as a system-workqueue item.
void hrtimer_clocks_changed_later(void);

// CPU hot-plug states "hrtimers:prepare" and "hrtimers:dying".
int hrtimers_cpu_prepare(unsigned int cpu);
int hrtimers_cpu_start(unsigned int cpu);
int hrtimers_cpu_dying_move(unsigned int dying_cpu);
void hrtimers_init(void);

// Sleeping on a timer: an hrtimer whose callback wakes the task stored behind it.
struct task_struct;

struct hrtimer_sleeper_entry {
	struct hrtimer_entry timer;
	struct task_struct *task;  // null once woken
};

void hrtimer_setup_sleeper_on_stack(struct hrtimer_sleeper_entry *sl, clockid_t clockid,
				    unsigned int mode);
void hrtimer_sleeper_start_expires(struct hrtimer_sleeper_entry *sl, unsigned int mode);
enum hrtimer_restart hrtimer_sleeper_wake(struct hrtimer_entry *timer);

// The current task's record (zantor/nanosleep_restart.h).
struct nanosleep_restart *nanosleep_restart_current(void);
struct timespec64;
[[nodiscard]] long nanosleep_copy_remaining(struct nanosleep_restart *restart,
					    const struct timespec64 *ts);
// 0 once the time ran out; -516 (restart) or a copy-out result when interrupted.
long hrtimer_nanosleep_loop(struct hrtimer_sleeper_entry *sl, unsigned int mode);
long hrtimer_nanosleep_common(ktime_t time, unsigned int mode, clockid_t clockid);

// Millisecond sleeps on jiffies timers; msleep_interruptible returns the milliseconds left.
void msleep(unsigned int msecs);
unsigned long msleep_interruptible(unsigned int msecs);
struct timer_entry;
// The wake-up callback of the scheduler's jiffies time-out sleep: the task to wake is stored
// right after the timer.
void sleep_timer_wake(struct timer_entry *timer);
