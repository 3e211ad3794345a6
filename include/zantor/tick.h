// The per-CPU tick: which clock event device interrupts each CPU, the periodic handler that
// advances jiffies on the timekeeping CPU, and the 64-bit jiffies count behind it.
//
// Lock order: clockevents_spinlock, then jiffies_update_lock.
#pragma once

#include <zantor/clockchips.h>
#include <zantor/ktime.h>
#include <zantor/seqlock.h>
#include <zantor/spinlock.h>
#include <zantor/types.h>

constexpr u32 TICK_NSEC = 1000000;
// jiffies_64 starts 300 s before its low word wraps, so wrap bugs show early.
constexpr u64 INITIAL_JIFFIES = 0xFFFB6C20ULL;
constexpr int TICK_TIMEKEEPING_NONE = -1;
constexpr int TICK_TIMEKEEPING_UNASSIGNED = -2;

enum tick_device_mode : u32 {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

// One per CPU; changed only under clockevents_spinlock or by the owning CPU at teardown.
struct tick_device {
	struct clock_event_device *event_device;
	enum tick_device_mode mode;
};

extern raw_spinlock_t clockevents_spinlock;
extern u64 jiffies_64;                  // under jiffies_update_lock, inside jiffies_sequence
extern raw_spinlock_t jiffies_update_lock;
extern seqcount_t jiffies_sequence;
extern int tick_timekeeping_cpu;
extern ktime_t tick_next_update;        // like jiffies_64

u64 get_jiffies_64(void);

void tick_offer_device(struct clock_event_device *dev);
void tick_install_device(struct clock_event_device *dev);
bool tick_device_better(const struct clock_event_device *curdev,
			const struct clock_event_device *newdev);
struct tick_device *tick_cpu_device_of(unsigned int cpu);
bool tick_oneshot_possible(void);
void tick_periodic_handler(struct clock_event_device *dev);
void tick_start_periodic(struct clock_event_device *dev, bool broadcast);
void tick_check_handover(void);
int tick_cpu_going_down(unsigned int dead_cpu);
void tick_system_suspend(void);
void tick_system_resume(void);
// Suspend-to-idle, on each CPU as it enters and leaves the frozen state: the last CPU in
// suspends timekeeping, the first one out resumes it; the others only stop their tick.
void tick_freeze_cpu(void);
void tick_thaw_cpu(void);

// What the tick expects of its neighbours.
int timekeeping_enter_suspend(void);
void timekeeping_leave_suspend(void);
void jiffies_advance(unsigned long ticks);
void timekeeping_tick(void);
bool timekeeping_highres_capable(void);
// Accounts one tick to the interrupted context and runs the wheel and scheduler ticks.
void update_tick_process_times(bool user_tick);
bool tick_interrupted_user(void);
// The broadcast and tickless layers, stand-ins until they land.
void tick_broadcast_offer_device(struct clock_event_device *dev);
bool tick_broadcast_claims_cpu(struct clock_event_device *dev, unsigned int cpu);
void tick_oneshot_notify(void);
