// High-resolution timers: per-CPU clock queues, arming, cancelling, forwarding and expiry in
// tick mode. CPUs stay in tick mode until the tick code offers one-shot mode, so the device is
// never programmed from here yet and the resolution stays one jiffy.
#include <asm/processor.h>
#include <zantor/bug.h>
#include <zantor/cpuhotplug.h>
#include <zantor/cpumask.h>
#include <zantor/div64.h>
#include <zantor/hrtimer.h>
#include <zantor/init.h>
#include <zantor/kernel.h>
#include <zantor/kstrtox.h>
#include <zantor/preempt.h>
#include <zantor/printk.h>
#include <zantor/smp.h>
#include <zantor/workqueue.h>

#include "time_services.h"

ktime_t hrtimer_resolution_ns = 1000000;

// "highres=": kept for the switch to one-shot mode.
static bool highres_enabled = true;

static struct hrtimer_cpu_state hrtimer_bases[NR_CPUS];

// A timer points here while it moves between CPUs; nobody locks it.
static struct hrtimer_clock_queue hrtimer_migration_queue;

static const clockid_t queue_clocks[HRTIMER_NR_QUEUES] = {
	CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI,
	CLOCK_MONOTONIC, CLOCK_REALTIME, CLOCK_BOOTTIME, CLOCK_TAI,
};

s64 __ktime_divns(ktime_t kt, u64 div)
{
	bool neg = kt < 0;
	u64 dclc = neg ? 0 - (u64)kt : (u64)kt;

	while (div >> 32) {
		div >>= 1;
		dclc >>= 1;
	}
	dclc = div_u64(dclc, (u32)div);
	return neg ? -(s64)dclc : (s64)dclc;
}

// a - b saturated to the ktime range (an offset may be of either sign).
static ktime_t ktime_sub_sat(ktime_t a, ktime_t b)
{
	ktime_t res;

	if (__builtin_sub_overflow(a, b, &res))
		return b < 0 ? KTIME_NEVER : -KTIME_NEVER - 1;
	return res;
}

static ktime_t ktime_add_sat(ktime_t a, ktime_t b)
{
	ktime_t res;

	if (__builtin_add_overflow(a, b, &res))
		return b > 0 ? KTIME_NEVER : -KTIME_NEVER - 1;
	return res;
}

static int clock_queue_index(clockid_t clockid, unsigned int mode)
{
	switch (clockid) {
	case CLOCK_REALTIME:
		// A relative real-time timer measures an interval: the monotonic queue serves it.
		return (mode & HRTIMER_REL) ? 0 : 1;
	case CLOCK_MONOTONIC:
		return 0;
	case CLOCK_BOOTTIME:
		return 2;
	case CLOCK_TAI:
		return 3;
	default:
		WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clockid);
		return 0;
	}
}

static ktime_t clock_offset(clockid_t clockid, ktime_t real, ktime_t boot, ktime_t tai)
{
	switch (clockid) {
	case CLOCK_REALTIME:
		return real;
	case CLOCK_BOOTTIME:
		return boot;
	case CLOCK_TAI:
		return tai;
	default:
		return 0;
	}
}

ktime_t hrtimer_clock_now(clockid_t clockid)
{
	unsigned int seq = ~0u;  // never the current sequence: the offsets are always copied
	ktime_t real = 0, boot = 0, tai = 0;
	ktime_t mono = timekeeping_offsets_now(&seq, &real, &boot, &tai);

	if (clockid != CLOCK_MONOTONIC && clockid != CLOCK_REALTIME && clockid != CLOCK_BOOTTIME &&
	    clockid != CLOCK_TAI)
		WARN(1, "Invalid clockid %d. Using MONOTONIC\n", clockid);
	return ktime_add_sat(mono, clock_offset(clockid, real, boot, tai));
}

ktime_t hrtimer_cb_get_time(const struct hrtimer_entry *timer)
{
	return hrtimer_clock_now(READ_ONCE(timer->base)->clockid);
}

// Monotonic now with this CPU record's offsets refreshed; lock held.
static ktime_t hrtimer_update_offsets(struct hrtimer_cpu_state *cpu_state)
{
	ktime_t real = cpu_state->queues[1].offset;
	ktime_t boot = cpu_state->queues[2].offset;
	ktime_t tai = cpu_state->queues[3].offset;
	ktime_t now = timekeeping_offsets_now(&cpu_state->offsets_seq, &real, &boot, &tai);

	// A soft queue carries its hard twin's offset.
	cpu_state->queues[1].offset = cpu_state->queues[5].offset = real;
	cpu_state->queues[2].offset = cpu_state->queues[6].offset = boot;
	cpu_state->queues[3].offset = cpu_state->queues[7].offset = tai;
	return now;
}

static enum hrtimer_restart hrtimer_noop_callback(struct hrtimer_entry *timer)
{
	(void)timer;
	return HRTIMER_NORESTART;
}

static void hrtimer_init_common(struct hrtimer_entry *timer, hrtimer_func_t function,
				clockid_t clockid, unsigned int mode)
{
	int idx = clock_queue_index(clockid, mode) + ((mode & HRTIMER_SOFT) ? 4 : 0);

	*timer = {};
	timerqueue_init(&timer->node);
	timer->is_soft = !!(mode & HRTIMER_SOFT);
	timer->is_hard = !!(mode & HRTIMER_HARD);
	timer->base = &hrtimer_bases[raw_smp_processor_id()].queues[idx];
	if (WARN_ON_ONCE(!function))
		function = hrtimer_noop_callback;
	timer->function = function;
}

void hrtimer_setup(struct hrtimer_entry *timer, hrtimer_func_t function, clockid_t clockid,
		   unsigned int mode)
{
	hrtimer_init_common(timer, function, clockid, mode);
}

void hrtimer_setup_on_stack(struct hrtimer_entry *timer, hrtimer_func_t function,
			    clockid_t clockid, unsigned int mode)
{
	hrtimer_init_common(timer, function, clockid, mode);
}

// Spins while the timer moves between CPUs; returns its queue with the CPU lock held.
static struct hrtimer_clock_queue *hrtimer_lock_queue(const struct hrtimer_entry *timer,
						      unsigned long *flags)
{
	for (;;) {
		struct hrtimer_clock_queue *q = READ_ONCE(timer->base);

		if (q != &hrtimer_migration_queue) {
			*flags = _raw_spin_lock_irqsave(&q->cpu_state->lock);
			if (q == READ_ONCE(timer->base))
				return q;
			raw_spin_unlock_irqrestore(&q->cpu_state->lock, *flags);
		}
		cpu_relax();
	}
}

// Earliest monotonic expiry over the queues of mask, lowest index first; records the timers
// that define it unless one timer is excluded.
static ktime_t hrtimer_queues_next_expiry(struct hrtimer_cpu_state *cpu_state,
					  const struct hrtimer_entry *exclude, unsigned int mask,
					  ktime_t start)
{
	ktime_t min = start;

	for (unsigned int i = 0; i < HRTIMER_NR_QUEUES; i++) {
		if (!(mask & (1u << i)))
			continue;
		struct hrtimer_clock_queue *q = &cpu_state->queues[i];
		struct tq_node *node = timerqueue_getnext(&q->active);
		if (!node)
			continue;
		struct hrtimer_entry *timer = container_of(node, struct hrtimer_entry, node);
		if (timer == exclude) {
			node = timerqueue_iterate_next(node);
			if (!node)
				continue;
			timer = container_of(node, struct hrtimer_entry, node);
		}
		ktime_t expires = ktime_sub_sat(timer->node.expires, q->offset);
		if (expires < min) {
			min = expires;
			if (!exclude) {
				if (timer->is_soft)
					cpu_state->soft_next_timer = timer;
				else
					cpu_state->next_timer = timer;
			}
		}
	}
	// A clock jump can put an expiry before the monotonic epoch.
	return min < 0 ? 0 : min;
}

static ktime_t hrtimer_recompute_next_event(struct hrtimer_cpu_state *cpu_state)
{
	ktime_t soft = KTIME_NEVER;

	if (!cpu_state->softirq_raised) {
		cpu_state->soft_next_timer = nullptr;
		soft = hrtimer_queues_next_expiry(cpu_state, nullptr,
						  cpu_state->active_mask & HRTIMER_SOFT_QUEUES, KTIME_NEVER);
		cpu_state->soft_next_expiry = soft;
	}
	cpu_state->next_timer = nullptr;
	ktime_t hard = hrtimer_queues_next_expiry(cpu_state, nullptr,
						  cpu_state->active_mask & HRTIMER_HARD_QUEUES, KTIME_NEVER);
	if (hard > soft) {
		cpu_state->next_timer = cpu_state->soft_next_timer;
		return soft;
	}
	return hard;
}

// In tick mode the device is never programmed from here: only the record follows.
static void hrtimer_reprogram_cpu(struct hrtimer_cpu_state *cpu_state, bool skip_equal)
{
	ktime_t e = hrtimer_recompute_next_event(cpu_state);

	if (skip_equal && e == cpu_state->next_expiry)
		return;
	cpu_state->next_expiry = e;
}

static void hrtimer_program_if_first(struct hrtimer_entry *timer)
{
	struct hrtimer_clock_queue *q = timer->base;
	struct hrtimer_cpu_state *cpu_state = q->cpu_state;

	WARN_ON_ONCE(timer->node.expires < 0);
	ktime_t e = ktime_sub_sat(timer->node.expires, q->offset);
	if (e < 0)
		e = 0;
	if (timer->is_soft) {
		if (cpu_state->softirq_raised || e >= cpu_state->soft_next_expiry)
			return;
		cpu_state->soft_next_timer = timer;
		cpu_state->soft_next_expiry = e;
		if (e >= cpu_state->next_expiry)
			return;
	}
	if (cpu_state->cpu != raw_smp_processor_id() || e >= cpu_state->next_expiry ||
	    cpu_state->in_interrupt)
		return;
	cpu_state->next_timer = timer;
	cpu_state->next_expiry = e;
}

// True when the timer became the queue's first.
static bool hrtimer_enqueue(struct hrtimer_entry *timer, struct hrtimer_clock_queue *q)
{
	WARN_ON_ONCE(!q->cpu_state->online);
	q->cpu_state->active_mask |= 1u << q->index;
	WRITE_ONCE(timer->state, HRTIMER_STATE_ENQUEUED);
	return timerqueue_add(&q->active, &timer->node);
}

static void hrtimer_dequeue(struct hrtimer_entry *timer, struct hrtimer_clock_queue *q,
			    u8 new_state, bool reprogram)
{
	u8 state = timer->state;

	WRITE_ONCE(timer->state, new_state);
	if (!(state & HRTIMER_STATE_ENQUEUED))
		return;
	if (!timerqueue_del(&q->active, &timer->node))
		q->cpu_state->active_mask &= ~(1u << q->index);
	if (reprogram && timer == q->cpu_state->next_timer)
		hrtimer_reprogram_cpu(q->cpu_state, true);
}

static struct hrtimer_cpu_state *hrtimer_first_online(void)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (hrtimer_bases[cpu].online)
			return &hrtimer_bases[cpu];
	}
	return &hrtimer_bases[0];
}

// Moves the timer to the target CPU's queue of the same index; returns the queue whose CPU
// lock is now held. A timer whose callback runs stays, so that cancelling sees it running.
static struct hrtimer_clock_queue *hrtimer_choose_queue(struct hrtimer_entry *timer,
							struct hrtimer_clock_queue *q,
							struct hrtimer_cpu_state *target)
{
	struct hrtimer_clock_queue *new_q = &target->queues[q->index];

	if (new_q == q || q->running == timer)
		return q;
	WRITE_ONCE(timer->base, &hrtimer_migration_queue);
	raw_spin_unlock(&q->cpu_state->lock);
	raw_spin_lock(&target->lock);
	WRITE_ONCE(timer->base, new_q);
	return new_q;
}

void hrtimer_start_range_ns(struct hrtimer_entry *timer, ktime_t tim, u64 range_ns,
			    unsigned int mode)
{
	unsigned long flags;

	WARN_ON_ONCE(!(mode & HRTIMER_SOFT) != !timer->is_soft);
	struct hrtimer_clock_queue *q = hrtimer_lock_queue(timer, &flags);
	struct hrtimer_cpu_state *this_cpu = &hrtimer_bases[raw_smp_processor_id()];
	bool local = q->cpu_state == this_cpu;
	bool force_local = local && timer == this_cpu->next_timer && this_cpu->online;

	// Stays marked enqueued while out of the tree, so hrtimer_active never answers false.
	if (timer->state & HRTIMER_STATE_ENQUEUED)
		hrtimer_dequeue(timer, q, HRTIMER_STATE_ENQUEUED, local && !force_local);

	if (mode & HRTIMER_REL)
		tim = ktime_add_safe(tim, hrtimer_clock_now(q->clockid));
	timer->softexpires = tim;
	timer->node.expires = ktime_add_safe(tim, (ktime_t)range_ns);

	if (force_local) {
		(void)hrtimer_enqueue(timer, q);
		if (!this_cpu->in_interrupt)
			hrtimer_reprogram_cpu(this_cpu, true);
		raw_spin_unlock_irqrestore(&q->cpu_state->lock, flags);
		return;
	}

	// Timer migration stays off until the tickless tick: a timer stays on the arming CPU.
	struct hrtimer_cpu_state *target = this_cpu->online ? this_cpu : hrtimer_first_online();
	q = hrtimer_choose_queue(timer, q, target);
	bool first = hrtimer_enqueue(timer, q);
	if (!q->cpu_state->in_interrupt && this_cpu->online && first)
		hrtimer_program_if_first(timer);
	raw_spin_unlock_irqrestore(&q->cpu_state->lock, flags);
}

bool hrtimer_active(const struct hrtimer_entry *timer)
{
	for (;;) {
		const struct hrtimer_clock_queue *q = READ_ONCE(timer->base);
		unsigned int seq;

		while ((seq = READ_ONCE(q->seq)) & 1)
			cpu_relax();
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (READ_ONCE(timer->state) != HRTIMER_STATE_INACTIVE || READ_ONCE(q->running) == timer)
			return true;
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		if (READ_ONCE(q->seq) == seq && READ_ONCE(timer->base) == q)
			return false;
	}
}

int hrtimer_try_to_cancel(struct hrtimer_entry *timer)
{
	unsigned long flags;
	int ret = -1;

	if (!hrtimer_active(timer))
		return 0;
	struct hrtimer_clock_queue *q = hrtimer_lock_queue(timer, &flags);
	if (q->running != timer) {
		ret = 0;
		if (timer->state & HRTIMER_STATE_ENQUEUED) {
			hrtimer_dequeue(timer, q, HRTIMER_STATE_INACTIVE,
					q->cpu_state == &hrtimer_bases[raw_smp_processor_id()]);
			ret = 1;
		}
	}
	raw_spin_unlock_irqrestore(&q->cpu_state->lock, flags);
	return ret;
}

int hrtimer_cancel(struct hrtimer_entry *timer)
{
	int ret;

	while ((ret = hrtimer_try_to_cancel(timer)) < 0)
		cpu_relax();
	return ret;
}

u64 hrtimer_forward(struct hrtimer_entry *timer, ktime_t now, ktime_t interval)
{
	ktime_t delta = ktime_sub_sat(now, timer->node.expires);
	u64 overruns;

	if (delta < 0)
		return 0;
	if (WARN_ON(timer->state & HRTIMER_STATE_ENQUEUED))
		return 0;
	if (interval < hrtimer_resolution_ns)
		interval = hrtimer_resolution_ns;

	if (delta >= interval) {
		s64 n = __ktime_divns(delta, (u64)interval);
		u64 step = (u64)n * (u64)interval;

		timer->softexpires = (ktime_t)((u64)timer->softexpires + step);
		timer->node.expires = (ktime_t)((u64)timer->node.expires + step);
		if (timer->node.expires > now)
			return (u64)n;
		overruns = (u64)n + 1;
	} else {
		overruns = 1;
	}
	timer->softexpires = ktime_add_safe(timer->softexpires, interval);
	timer->node.expires = ktime_add_safe(timer->node.expires, interval);
	return overruns;
}

ktime_t __hrtimer_get_remaining(const struct hrtimer_entry *timer, bool adjust)
{
	unsigned long flags;

	(void)adjust;
	struct hrtimer_clock_queue *q = hrtimer_lock_queue(timer, &flags);
	ktime_t rem = ktime_sub_sat(timer->node.expires, hrtimer_clock_now(q->clockid));
	raw_spin_unlock_irqrestore(&q->cpu_state->lock, flags);
	return rem;
}

static void hrtimer_run_one(struct hrtimer_cpu_state *cpu_state, struct hrtimer_clock_queue *q,
			    struct hrtimer_entry *timer, unsigned long flags)
{
	WRITE_ONCE(q->running, timer);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WRITE_ONCE(q->seq, q->seq + 2);
	hrtimer_dequeue(timer, q, HRTIMER_STATE_INACTIVE, false);

	hrtimer_func_t fn = timer->function;
	raw_spin_unlock_irqrestore(&cpu_state->lock, flags);
	enum hrtimer_restart r = fn(timer);
	raw_spin_lock_irq(&cpu_state->lock);

	// Not queued again when somebody re-armed it meanwhile; the device follows on the way out.
	if (r == HRTIMER_RESTART && !(timer->state & HRTIMER_STATE_ENQUEUED))
		(void)hrtimer_enqueue(timer, q);
	WRITE_ONCE(q->seq, q->seq + 2);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	WARN_ON_ONCE(q->running != timer);
	WRITE_ONCE(q->running, nullptr);
}

// Lock held. A timer runs once its soft expiry has passed; the queue is ordered by hard expiry,
// so one that is not due yet holds back the ones behind it.
static void hrtimer_run_expired(struct hrtimer_cpu_state *cpu_state, ktime_t now,
				unsigned long flags, unsigned int mask)
{
	for (unsigned int i = 0; i < HRTIMER_NR_QUEUES; i++) {
		if (!(cpu_state->active_mask & mask & (1u << i)))
			continue;
		struct hrtimer_clock_queue *q = &cpu_state->queues[i];
		ktime_t basenow = ktime_add_sat(now, q->offset);
		struct tq_node *node;

		while ((node = timerqueue_getnext(&q->active))) {
			struct hrtimer_entry *timer = container_of(node, struct hrtimer_entry, node);

			if (basenow < timer->softexpires)
				break;
			hrtimer_run_one(cpu_state, q, timer, flags);
		}
	}
}

static void hrtimer_raise_soft(struct hrtimer_cpu_state *cpu_state, ktime_t now)
{
	if (now >= cpu_state->soft_next_expiry) {
		cpu_state->soft_next_expiry = KTIME_NEVER;
		cpu_state->softirq_raised = true;
		softirq_raise_irqs_off(HRTIMER_SOFTIRQ);
	}
}

void hrtimer_tick_run(void)
{
	struct hrtimer_cpu_state *cpu_state = &hrtimer_bases[raw_smp_processor_id()];
	unsigned long flags;

	if (cpu_state->highres_active)
		return;
	// One-shot mode needs the tick code's consent, which it does not give yet.
	if (tick_oneshot_change_check(highres_enabled))
		pr_warn("Could not switch to high resolution mode on CPU %u\n", cpu_state->cpu);

	raw_spin_lock_irqsave(&cpu_state->lock, flags);
	ktime_t now = hrtimer_update_offsets(cpu_state);
	hrtimer_raise_soft(cpu_state, now);
	hrtimer_run_expired(cpu_state, now, flags, HRTIMER_HARD_QUEUES);
	raw_spin_unlock_irqrestore(&cpu_state->lock, flags);
}

void hrtimer_softirq_handler(void)
{
	struct hrtimer_cpu_state *cpu_state = &hrtimer_bases[raw_smp_processor_id()];
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_state->lock, flags);
	ktime_t now = hrtimer_update_offsets(cpu_state);
	hrtimer_run_expired(cpu_state, now, flags, HRTIMER_SOFT_QUEUES);
	cpu_state->softirq_raised = false;

	cpu_state->soft_next_timer = nullptr;
	ktime_t soft = hrtimer_queues_next_expiry(cpu_state, nullptr,
						  cpu_state->active_mask & HRTIMER_SOFT_QUEUES, KTIME_NEVER);
	cpu_state->soft_next_expiry = soft;
	// The soft expiry is recorded; the CPU's first expiry may have moved earlier with it.
	struct hrtimer_entry *timer = cpu_state->soft_next_timer;
	if (timer && soft < cpu_state->next_expiry && cpu_state->cpu == raw_smp_processor_id() &&
	    !cpu_state->in_interrupt) {
		cpu_state->next_timer = timer;
		cpu_state->next_expiry = soft;
	}
	raw_spin_unlock_irqrestore(&cpu_state->lock, flags);
}

ktime_t hrtimer_next_event_lowres(void)
{
	struct hrtimer_cpu_state *cpu_state = &hrtimer_bases[raw_smp_processor_id()];
	unsigned long flags;
	ktime_t next = KTIME_NEVER;

	raw_spin_lock_irqsave(&cpu_state->lock, flags);
	if (!cpu_state->highres_active) {
		unsigned int mask = cpu_state->active_mask & HRTIMER_HARD_QUEUES;

		if (!cpu_state->softirq_raised)
			mask |= cpu_state->active_mask & HRTIMER_SOFT_QUEUES;
		cpu_state->next_timer = nullptr;
		cpu_state->soft_next_timer = nullptr;
		next = hrtimer_queues_next_expiry(cpu_state, nullptr, mask, KTIME_NEVER);
		if (!cpu_state->next_timer)
			cpu_state->next_timer = cpu_state->soft_next_timer;
	}
	raw_spin_unlock_irqrestore(&cpu_state->lock, flags);
	return next;
}

// High-resolution mode only: the next expiry of this CPU ignoring one timer (the tick's own).
ktime_t hrtimer_next_event_excluding(const struct hrtimer_entry *exclude)
{
	struct hrtimer_cpu_state *cpu_state = &hrtimer_bases[raw_smp_processor_id()];
	unsigned long flags;
	ktime_t next = KTIME_NEVER;

	raw_spin_lock_irqsave(&cpu_state->lock, flags);
	if (cpu_state->highres_active) {
		unsigned int mask = cpu_state->active_mask & HRTIMER_HARD_QUEUES;

		if (!cpu_state->softirq_raised)
			mask |= cpu_state->active_mask & HRTIMER_SOFT_QUEUES;
		next = hrtimer_queues_next_expiry(cpu_state, exclude, mask, KTIME_NEVER);
	}
	raw_spin_unlock_irqrestore(&cpu_state->lock, flags);
	return next;
}

// Refreshes this CPU's offsets and its next expiry after a clock jump or a resume.
void hrtimer_retrigger_local(void)
{
	struct hrtimer_cpu_state *cpu_state = &hrtimer_bases[raw_smp_processor_id()];
	unsigned long flags;

	raw_spin_lock_irqsave(&cpu_state->lock, flags);
	(void)hrtimer_update_offsets(cpu_state);
	if (cpu_state->highres_active)
		hrtimer_reprogram_cpu(cpu_state, false);
	else
		cpu_state->next_expiry = hrtimer_recompute_next_event(cpu_state);
	raw_spin_unlock_irqrestore(&cpu_state->lock, flags);
}

void hrtimer_resume_local(void)
{
	hrtimer_retrigger_local();
}

// Whether a queue of mask now holds a first timer due (in monotonic terms) before the CPU's
// programmed event: the hard next event, or for a soft queue the soft one while no soft
// interrupt is pending. Lock held.
static bool hrtimer_needs_kick(struct hrtimer_cpu_state *cpu_state, unsigned int mask)
{
	for (unsigned int i = 0; i < HRTIMER_NR_QUEUES; i++) {
		if (!(mask & cpu_state->active_mask & (1u << i)))
			continue;
		struct hrtimer_clock_queue *q = &cpu_state->queues[i];
		struct tq_node *node = timerqueue_getnext(&q->active);
		if (!node)
			continue;
		ktime_t expires = ktime_sub_sat(node->expires, q->offset);
		if (expires < cpu_state->next_expiry)
			return true;
		if ((HRTIMER_SOFT_QUEUES & (1u << i)) && !cpu_state->softirq_raised &&
		    expires < cpu_state->soft_next_expiry)
			return true;
	}
	return false;
}

static void hrtimer_retrigger_on_cpu(void *info)
{
	(void)info;
	hrtimer_retrigger_local();
}

// A clock jumped. CPUs in tick mode pick the new offsets up at their next tick; a CPU in
// one-shot mode whose earliest timer moved before its programmed event is kicked to
// reprogram. Timer file descriptors are told once they exist.
void hrtimer_clocks_changed(unsigned int mask)
{
	struct hrtimer_cpu_state *self = &hrtimer_bases[raw_smp_processor_id()];

	if (!READ_ONCE(self->highres_active))
		return;
	struct cpumask kick;
	unsigned int cpu, this_cpu;
	cpumask_clear(&kick);
	cpus_read_lock();
	for_each_online_cpu(cpu) {
		struct hrtimer_cpu_state *cpu_state = &hrtimer_bases[cpu];
		unsigned long flags;

		raw_spin_lock_irqsave(&cpu_state->lock, flags);
		unsigned int seq = cpu_state->offsets_seq;
		(void)hrtimer_update_offsets(cpu_state);
		if (seq != cpu_state->offsets_seq && !cpu_state->in_interrupt &&
		    hrtimer_needs_kick(cpu_state, mask))
			cpumask_set_cpu(cpu, &kick);
		raw_spin_unlock_irqrestore(&cpu_state->lock, flags);
	}
	preempt_disable();
	this_cpu = smp_processor_id();
	cpumask_clear_cpu(this_cpu, &kick);
	smp_call_function_many(&kick, hrtimer_retrigger_on_cpu, nullptr, true);
	preempt_enable();
	cpus_read_unlock();
}

// The same from a context that may not sleep (the tick's leap-second step): a system-workqueue
// item runs it for the wall-clock queues.
static void hrtimer_clocks_changed_work(struct work_item *work)
{
	(void)work;
	hrtimer_clocks_changed(0xAA);   // the real-time and TAI queues, hard and soft
}
static DECLARE_WORK(hrtimer_clocks_changed_item, hrtimer_clocks_changed_work);

void hrtimer_clocks_changed_later(void)
{
	(void)schedule_work(&hrtimer_clocks_changed_item);
}

int hrtimers_cpu_prepare(unsigned int cpu)
{
	struct hrtimer_cpu_state *cpu_state = &hrtimer_bases[cpu];

	for (unsigned int i = 0; i < HRTIMER_NR_QUEUES; i++) {
		struct hrtimer_clock_queue *q = &cpu_state->queues[i];

		q->cpu_state = cpu_state;
		q->index = i;
		q->clockid = queue_clocks[i];
		q->seq = 0;
		q->running = nullptr;
		timerqueue_init_head(&q->active);
	}
	cpu_state->cpu = cpu;
	raw_spin_lock_init(&cpu_state->lock);
	return 0;
}

// Runs on the CPU coming up.
int hrtimers_cpu_start(unsigned int cpu)
{
	struct hrtimer_cpu_state *cpu_state = &hrtimer_bases[cpu];

	cpu_state->active_mask = 0;
	cpu_state->highres_active = false;
	cpu_state->hang_detected = false;
	cpu_state->online = true;
	cpu_state->next_timer = nullptr;
	cpu_state->soft_next_timer = nullptr;
	cpu_state->next_expiry = KTIME_NEVER;
	cpu_state->soft_next_expiry = KTIME_NEVER;
	return 0;
}

// Runs on the dying CPU with interrupts off: its timers move, expiry unchanged, to the first
// other online CPU. No callback of this CPU can be running here.
int hrtimers_cpu_dying_move(unsigned int dying_cpu)
{
	struct hrtimer_cpu_state *old_state = &hrtimer_bases[dying_cpu];
	struct hrtimer_cpu_state *target = nullptr;

	for (unsigned int cpu = 0; cpu < NR_CPUS && !target; cpu++) {
		if (cpu != dying_cpu && hrtimer_bases[cpu].online)
			target = &hrtimer_bases[cpu];
	}
	raw_spin_lock(&old_state->lock);
	if (target) {
		raw_spin_lock(&target->lock);
		for (unsigned int i = 0; i < HRTIMER_NR_QUEUES; i++) {
			struct hrtimer_clock_queue *q = &old_state->queues[i];
			struct tq_node *node;

			BUG_ON(q->running);
			while ((node = timerqueue_getnext(&q->active))) {
				struct hrtimer_entry *timer = container_of(node, struct hrtimer_entry, node);

				// Stays marked enqueued while out of the tree.
				hrtimer_dequeue(timer, q, HRTIMER_STATE_ENQUEUED, false);
				WRITE_ONCE(timer->base, &target->queues[i]);
				(void)hrtimer_enqueue(timer, &target->queues[i]);
			}
		}
		// The target re-evaluates its first expiry (a cross-CPU call once the tick programs
		// devices; in tick mode the record is all there is).
		hrtimer_reprogram_cpu(target, false);
		raw_spin_unlock(&target->lock);
	}
	old_state->online = false;
	raw_spin_unlock(&old_state->lock);
	return 0;
}

// The boot CPU's record, started. Every other record gets its queues too, so that a timer set
// up on a CPU that is not up yet points at a valid queue rather than at an unset record.
// Softirq 8 is handed hrtimer_softirq_handler once softirqs exist.
void hrtimers_init(void)
{
	unsigned int cpu = raw_smp_processor_id();

	for (unsigned int i = 0; i < NR_CPUS; i++)
		(void)hrtimers_cpu_prepare(i);
	(void)hrtimers_cpu_start(cpu);
}

static int __init highres_setup(char *str)
{
	return kstrtobool(str, &highres_enabled) == 0;
}
__setup("highres=", highres_setup);
