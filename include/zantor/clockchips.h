// Clock event devices: programmable timers that interrupt at a chosen time. This layer
// converts between nanoseconds and device ticks, moves a device through its states and
// programs expiries; the tick layer decides which device serves each CPU.
//
// Lock order: clockevents_spinlock (interrupts off) is taken before any tick-layer state.
#pragma once

#include <zantor/compiler.h>
#include <zantor/cpumask.h>
#include <zantor/ktime.h>
#include <zantor/list.h>
#include <zantor/types.h>

struct module_record;

enum clock_event_state : u32 {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

constexpr u32 CE_FEAT_PERIODIC = 0x1;
constexpr u32 CE_FEAT_ONESHOT = 0x2;
constexpr u32 CE_FEAT_KTIME = 0x4;
constexpr u32 CE_FEAT_STOPS_IN_IDLE = 0x8;
constexpr u32 CE_FEAT_DUMMY = 0x10;
constexpr u32 CE_FEAT_DYNIRQ = 0x20;
constexpr u32 CE_FEAT_PERCPU = 0x40;
constexpr u32 CE_FEAT_HRTIMER = 0x80;

// A device refusing deltas is given up on once its minimum reaches one tick.
constexpr u64 CE_MIN_DELTA_LIMIT_NS = 1000000;
constexpr u64 CE_MIN_DELTA_FLOOR_NS = 1000;

// Owned by the driver. The tick layer installs event_handler; the driver's interrupt calls it.
struct __aligned(64) clock_event_device {
	void (*event_handler)(struct clock_event_device *dev);
	int (*set_next_event)(unsigned long ticks, struct clock_event_device *dev);
	int (*set_next_expiry)(ktime_t expires, struct clock_event_device *dev);
	ktime_t next_event;  // KTIME_NEVER when nothing is programmed
	u64 max_delta_ns;
	u64 min_delta_ns;    // raised at run time when the device keeps refusing
	u32 mult;            // ticks = (ns * mult) >> shift
	u32 shift;
	enum clock_event_state state;
	u32 features;
	u32 retries;
	int (*set_periodic)(struct clock_event_device *dev);
	int (*set_oneshot)(struct clock_event_device *dev);
	int (*set_oneshot_stopped)(struct clock_event_device *dev);
	int (*set_shutdown)(struct clock_event_device *dev);
	int (*tick_resume)(struct clock_event_device *dev);
	void (*broadcast)(const struct cpumask *mask);
	void (*suspend)(struct clock_event_device *dev);
	void (*resume)(struct clock_event_device *dev);
	u32 min_delta_ticks;
	u32 max_delta_ticks;
	const char *name;
	s32 rating;
	s32 irq;       // negative: none
	s32 bound_on;  // -1: not bound
	const struct cpumask *cpumask;
	struct list_head list;  // clockevent_list or the released list, under clockevents_spinlock
	struct module_record *owner;
};

static inline bool clockevent_state_detached(const struct clock_event_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_DETACHED;
}
static inline bool clockevent_state_shutdown(const struct clock_event_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_SHUTDOWN;
}
static inline bool clockevent_state_periodic(const struct clock_event_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_PERIODIC;
}
static inline bool clockevent_state_oneshot(const struct clock_event_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_ONESHOT;
}

void clockevents_register_device(struct clock_event_device *dev);
void clockevents_config_and_register(struct clock_event_device *dev, u32 freq,
				     unsigned long min_delta, unsigned long max_delta);
void clockevents_set_frequency(struct clock_event_device *dev, u32 freq);
u64 clockevent_delta2ns(unsigned long ticks, const struct clock_event_device *dev);
[[nodiscard]] int clockevents_change_frequency(struct clock_event_device *dev, u32 freq);
// 0 or -ENOSYS/-EINVAL; the state changes only on success.
[[nodiscard]] int clockevents_set_state(struct clock_event_device *dev, enum clock_event_state state);
void clockevents_stop(struct clock_event_device *dev);
[[nodiscard]] int clockevents_resume_tick(struct clock_event_device *dev);
// 0, -ETIME when the expiry passed (unforced) or the device gave up, or the driver's error.
[[nodiscard]] int clockevents_program(struct clock_event_device *dev, ktime_t expires, bool force);
void clockevents_swap_device(struct clock_event_device *old, struct clock_event_device *dev);
void clockevents_suspend_all(void);
void clockevents_resume_all(void);
void clockevents_noop_handler(struct clock_event_device *dev);
// Detaches dev from cpu (run there). 0, -ENODEV or -EBUSY.
[[nodiscard]] int clockevents_unbind_device(struct clock_event_device *dev, unsigned int cpu);
// Called by the tick layer's CPU teardown with the broadcast lock held.
void clockevents_drop_cpu(unsigned int cpu, const struct clock_event_device *broadcast_dev);
