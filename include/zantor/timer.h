// Jiffies timers: a timer_entry embedded in the user's record runs its callback once, in the
// timer softirq of one CPU, no earlier than its absolute expiry in jiffies. Arming and
// cancelling are constant time: each timer drops into one bucket of a nine-level wheel whose
// outer levels are coarser, so a far timer fires late by at most one bucket of its level.
//
// Lock order: of two wheels of one CPU, local before global; when moving a dead CPU's timers,
// the surviving CPU's wheel before the dead one's.
#pragma once

#include <zantor/compiler.h>
#include <zantor/list.h>
#include <zantor/types.h>

struct timer_entry;
typedef void (*timer_func_t)(struct timer_entry *timer);

// Five words. pprev of entry null: not pending.
struct timer_entry {
	struct hlist_node entry;
	unsigned long expires;  // absolute jiffies, compared by signed difference
	timer_func_t function;  // null: shut down, every later arming is ignored
	u32 flags;              // written only under the lock of the timer's wheel
};
static_assert(sizeof(struct timer_entry) == 20);
static_assert(__builtin_offsetof(struct timer_entry, flags) == 16);

constexpr u32 TIMER_CPU_MASK = 0x0003FFFF;
constexpr u32 TIMER_MIGRATING = 0x00040000;
constexpr u32 TIMER_DEFERRABLE = 0x00080000;
constexpr u32 TIMER_PINNED = 0x00100000;
constexpr u32 TIMER_IRQSAFE = 0x00200000;
constexpr u32 TIMER_INIT_FLAGS = TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE;
constexpr u32 TIMER_INDEX_SHIFT = 22;

void timer_init_key(struct timer_entry *timer, timer_func_t func, u32 flags, const char *name,
		    void *key);
#define timer_setup(timer, callback, flags) timer_init_key((timer), (callback), (flags), #timer, nullptr)

static inline bool timer_pending(const struct timer_entry *timer)
{
	return READ_ONCE(timer->entry.pprev) != nullptr;
}

int mod_timer(struct timer_entry *timer, unsigned long expires);
int mod_timer_pending(struct timer_entry *timer, unsigned long expires);
int timer_reduce(struct timer_entry *timer, unsigned long expires);
void add_timer(struct timer_entry *timer);
void add_timer_local(struct timer_entry *timer);
void add_timer_global(struct timer_entry *timer);
void add_timer_on(struct timer_entry *timer, unsigned int cpu);
int timer_delete(struct timer_entry *timer);
int timer_delete_sync_try(struct timer_entry *timer);
int timer_delete_sync(struct timer_entry *timer);
int timer_shutdown(struct timer_entry *timer);
int timer_shutdown_sync(struct timer_entry *timer);

unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);

// The timer softirq (1): runs the expired timers of this CPU's three wheels.
void timer_softirq_handler(void);
// True when one of this CPU's wheels has timers due at the current jiffies.
bool timer_wheels_due(void);

// Next timer event of this CPU in monotonic nanoseconds, for the tick code. basej is the
// current jiffies and basem the monotonic time that corresponds to it. The _try_set_idle form
// also marks the local wheel idle when the next event is more than a jiffy away.
u64 timer_get_next_event(unsigned long basej, u64 basem);
u64 timer_try_set_idle(unsigned long basej, u64 basem, bool *idle);
void timer_clear_base_idle(void);

// CPU hot-plug state "timers:prepare".
int timers_cpu_prepare(unsigned int cpu);
int timers_cpu_dead(unsigned int cpu);
void timers_init(void);
