// The scheduler clock: the raw clock plus an offset while it is stable, else a per-CPU filtered
// clock bounded by timekeeping and coupled between CPUs when one reads another's.
#include <asm/tsc.h>
#include <zantor/atomic.h>
#include <zantor/cpumask.h>
#include <zantor/init.h>
#include <zantor/irqflags.h>
#include <zantor/jiffies.h>
#include <zantor/jump_label.h>
#include <zantor/percpu.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/sched/clock.h>
#include <zantor/smp.h>
#include <zantor/workqueue.h>

static DEFINE_PER_CPU(struct sched_clock_cpu_state, sched_clock_data);

static DEFINE_STATIC_KEY_FALSE(sched_clock_stable_key);
// Cleared for good once the platform reports the raw clock unreliable.
static int sched_clock_stable_early = 1;
// 0 before sched_clock_init, 1 after it, 2 after the late step.
static int sched_clock_running;
// Added to the raw clock in stable mode, so that switching modes does not jump.
static u64 sched_clock_stable_offset;
// Raw clock plus stable offset minus timekeeping time at the last resynchronisation.
static u64 sched_clock_gtod_offset;

// CMPXCHG8B: 64-bit values change atomically on a 32-bit CPU; returns what was there.
static inline u64 clock_cmpxchg64(u64 *ptr, u64 old, u64 new_value)
{
	__asm__ __volatile__("lock; cmpxchg8b %1"
			     : "+A"(old), "+m"(*ptr)
			     : "b"((u32)new_value), "c"((u32)(new_value >> 32))
			     : "memory");
	return old;
}

// An untorn read: a compare-and-exchange that stores back what it found.
static inline u64 clock_read64(u64 *ptr)
{
	return clock_cmpxchg64(ptr, 0, 0);
}

// Times wrap: a is after b when their unsigned difference is positive as a signed value.
static inline bool clock_after(u64 a, u64 b)
{
	return (s64)(a - b) > 0;
}

static inline u64 clock_later(u64 a, u64 b)
{
	return clock_after(a, b) ? a : b;
}

static inline struct sched_clock_cpu_state *this_scd(void)
{
	return &per_cpu(sched_clock_data, smp_processor_id());
}

struct sched_clock_cpu_state *sched_clock_state_of(unsigned int cpu)
{
	return &per_cpu(sched_clock_data, cpu);
}

bool sched_clock_is_stable(void)
{
	return static_branch_likely(&sched_clock_stable_key);
}

static void sched_clock_sample(struct sched_clock_cpu_state *scd)
{
	// Timekeeping first: the raw clock then never lags the time it is paired with.
	scd->tick_gtod = (u64)ktime_get();
	scd->tick_raw = sched_clock();
}

static void sched_clock_gtod_offset_update(void)
{
	struct sched_clock_cpu_state *scd = this_scd();

	sched_clock_gtod_offset = scd->tick_raw + sched_clock_stable_offset - scd->tick_gtod;
}

u64 sched_clock_local_update(struct sched_clock_cpu_state *scd)
{
	u64 now, old, base, clock, lower, upper;
	s64 delta;

	do {
		now = sched_clock();
		delta = (s64)(now - scd->tick_raw);
		if (delta < 0)
			delta = 0;
		old = clock_read64(&scd->clock);
		base = scd->tick_gtod + sched_clock_gtod_offset;
		clock = base + (u64)delta;
		// Never backwards, and at most one tick past timekeeping.
		lower = clock_later(base, old);
		upper = clock_later(old, base + SCHED_CLOCK_TICK_NS);
		if (clock_after(lower, clock))
			clock = lower;
		if (clock_after(clock, upper))
			clock = upper;
	} while (clock_cmpxchg64(&scd->clock, old, clock) != old);
	return clock;
}

// Couples this CPU's clock with another's: the one behind is advanced to the other, so that
// the two stay monotonic with respect to each other whenever they meet.
static u64 sched_clock_remote(struct sched_clock_cpu_state *scd)
{
	struct sched_clock_cpu_state *my = this_scd();
	u64 this_clock, remote_clock, *ptr, old, value;

	do {
		this_clock = sched_clock_local_update(my);
		remote_clock = clock_read64(&scd->clock);
		if (clock_after(remote_clock, this_clock)) {
			ptr = &my->clock;
			old = this_clock;
			value = remote_clock;
		} else {
			ptr = &scd->clock;
			old = remote_clock;
			value = this_clock;
		}
	} while (clock_cmpxchg64(ptr, old, value) != old);
	return value;
}

u64 sched_clock_cpu(unsigned int cpu)
{
	if (sched_clock_is_stable())
		return sched_clock() + sched_clock_stable_offset;
	if (!READ_ONCE(sched_clock_running))
		return sched_clock();

	preempt_disable_notrace();
	struct sched_clock_cpu_state *scd = sched_clock_state_of(cpu);
	u64 clock = cpu != smp_processor_id() ? sched_clock_remote(scd) : sched_clock_local_update(scd);
	preempt_enable_notrace();
	return clock;
}

u64 local_clock(void)
{
	preempt_disable_notrace();
	u64 clock = sched_clock_cpu(raw_smp_processor_id());
	preempt_enable_notrace();
	return clock;
}

void sched_clock_tick_sample(void)
{
	if (sched_clock_is_stable() || !READ_ONCE(sched_clock_running))
		return;
	struct sched_clock_cpu_state *scd = this_scd();
	sched_clock_sample(scd);
	(void)sched_clock_local_update(scd);
}

void sched_clock_resync_stable(void)
{
	if (sched_clock_is_stable())
		sched_clock_gtod_offset_update();
}

void sched_clock_idle_sleep_event(void)
{
	(void)sched_clock_cpu(smp_processor_id());
}

void sched_clock_idle_wakeup_event(void)
{
	unsigned long flags;

	if (sched_clock_is_stable())
		return;
	local_irq_save(flags);
	sched_clock_tick_sample();
	local_irq_restore(flags);
}

static void sched_clock_stable_set(void)
{
	struct sched_clock_cpu_state *scd = this_scd();

	sched_clock_stable_offset = scd->tick_gtod + sched_clock_gtod_offset - scd->tick_raw;
	pr_info("sched_clock: Marking stable (%lld, %lld)->(%lld, %lld)\n", (s64)scd->tick_gtod,
		(s64)sched_clock_gtod_offset, (s64)scd->tick_raw, (s64)sched_clock_stable_offset);
	static_branch_enable(&sched_clock_stable_key);
}

static void sched_clock_unstable_switch(struct work_item *)
{
	preempt_disable();
	struct sched_clock_cpu_state *scd = this_scd();
	sched_clock_sample(scd);
	scd->clock = scd->tick_gtod + sched_clock_gtod_offset;
	struct sched_clock_cpu_state copy = *scd;
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		per_cpu(sched_clock_data, cpu) = copy;
	preempt_enable();

	pr_warn("TSC found unstable after boot, most likely due to broken BIOS. Use 'tsc=unstable'.\n");
	pr_info("sched_clock: Marking unstable (%lld, %lld)<-(%lld, %lld)\n", (s64)copy.tick_gtod,
		(s64)sched_clock_gtod_offset, (s64)copy.tick_raw, (s64)sched_clock_stable_offset);
	static_branch_disable(&sched_clock_stable_key);
}

// The switch runs from the system workqueue, outside the reporter's locks (the static key
// switch may sleep). Stable mode needs the late step, which runs after workqueue_early_init.
static DECLARE_WORK(sched_clock_unstable_work, sched_clock_unstable_switch);

void sched_clock_mark_unstable(void)
{
	WRITE_ONCE(sched_clock_stable_early, 0);
	smp_mb();
	if (READ_ONCE(sched_clock_running) == 2 && sched_clock_is_stable())
		(void)queue_work(system_wq, &sched_clock_unstable_work);
}

void sched_clock_init(void)
{
	unsigned long flags;

	local_irq_save(flags);
	sched_clock_sample(this_scd());
	sched_clock_gtod_offset_update();
	local_irq_restore(flags);
	WRITE_ONCE(sched_clock_running, 1);
}

int sched_clock_init_late(void)
{
	WRITE_ONCE(sched_clock_running, 2);
	// Pairs with the barrier in sched_clock_mark_unstable: either it sees level 2 and queues
	// the switch, or this sees the flag cleared.
	smp_mb();
	if (READ_ONCE(sched_clock_stable_early))
		sched_clock_stable_set();
	return 0;
}

void sched_clock_state_reset(void)
{
	unsigned int cpu;

	for (cpu = 0; cpu < NR_CPUS; cpu++)
		per_cpu(sched_clock_data, cpu) = (struct sched_clock_cpu_state){ 0, 0, 0 };
	atomic_set(&sched_clock_stable_key.key.enabled, 0);
	sched_clock_stable_early = 1;
	sched_clock_running = 0;
	sched_clock_stable_offset = 0;
	sched_clock_gtod_offset = 0;
}
late_initcall(sched_clock_init_late);
